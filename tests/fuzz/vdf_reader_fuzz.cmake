target_sources(${fuzz_target} PRIVATE ${PROJECT_SOURCE_DIR}/app/discovery/vdf_reader.cpp)
target_include_directories(${fuzz_target} PRIVATE ${PROJECT_SOURCE_DIR}/app)
