target_sources(${fuzz_target} PRIVATE ${PROJECT_SOURCE_DIR}/platform/icmp/icmp_echo_linux.cpp)
target_include_directories(${fuzz_target} PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(${fuzz_target} PRIVATE Boost::system)
