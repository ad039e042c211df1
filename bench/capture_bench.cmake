if(TARGET tarnova_app_capture AND TARGET tarnova_capture_helper)
  set(capture_tests ${PROJECT_SOURCE_DIR}/tests/app/capture)
  add_executable(bench_capture ${CMAKE_CURRENT_SOURCE_DIR}/capture_bench.cpp
                 ${PROJECT_SOURCE_DIR}/tests/support/netns_topology.cpp ${capture_tests}/road_rig.cpp
                 ${capture_tests}/helper_process.cpp)
  target_include_directories(bench_capture PRIVATE ${PROJECT_SOURCE_DIR}/tests ${capture_tests})
  target_link_libraries(bench_capture PRIVATE benchmark::benchmark tarnova_app_capture)
  target_compile_definitions(bench_capture PRIVATE TARNOVA_CAPTURE_HELPER="$<TARGET_FILE:tarnova_capture_helper>")
  add_dependencies(bench_capture tarnova_capture_helper)
  tarnova_defaults(bench_capture)
endif()
