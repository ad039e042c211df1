# The test bridge runs in a process of its own, so the client's memory is measured alone.
add_dependencies(${bench_target} tarnova-test-service)
target_compile_definitions(${bench_target} PRIVATE TARNOVA_TEST_SERVICE="$<TARGET_FILE:tarnova-test-service>")
