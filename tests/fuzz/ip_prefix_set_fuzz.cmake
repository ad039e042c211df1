target_sources(${fuzz_target} PRIVATE ${PROJECT_SOURCE_DIR}/app/interception/ip_prefix_set.cpp)
target_include_directories(${fuzz_target} PRIVATE ${PROJECT_SOURCE_DIR}/app)
target_link_libraries(${fuzz_target} PRIVATE Boost::system)
