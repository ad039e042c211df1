# The discovery runs against a generated Steam library; it needs the program's discovery library.
target_link_libraries(${bench_target} PRIVATE tarnova_app_discovery)
