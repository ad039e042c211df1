# The capture's benchmark runs the program's capture with the road's helper processes around it.
set(capture_tests ${PROJECT_SOURCE_DIR}/tests/app/capture)
target_sources(${bench_target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/netns_topology.cpp
               ${capture_tests}/road_rig.cpp ${capture_tests}/helper_process.cpp)
target_include_directories(${bench_target} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${capture_tests})
target_link_libraries(${bench_target} PRIVATE tarnova_app_capture)
set_target_properties(${bench_target} PROPERTIES TARNOVA_STATIC_CORE ON)
if(TARGET tarnova_capture_helper)
  target_compile_definitions(${bench_target} PRIVATE TARNOVA_CAPTURE_HELPER="$<TARGET_FILE:tarnova_capture_helper>")
  add_dependencies(${bench_target} tarnova_capture_helper)
endif()
