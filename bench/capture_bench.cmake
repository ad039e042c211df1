if(TARGET tarnova_app_capture)
  add_executable(bench_capture ${CMAKE_CURRENT_SOURCE_DIR}/capture_bench.cpp
                 ${PROJECT_SOURCE_DIR}/tests/support/netns_topology.cpp)
  target_include_directories(bench_capture PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(bench_capture PRIVATE benchmark::benchmark tarnova_app_capture)
  tarnova_defaults(bench_capture)
endif()
