target_link_libraries(${fuzz_target} PRIVATE tarnova_core)
