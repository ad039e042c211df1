target_sources(${fuzz_target} PRIVATE ${PROJECT_SOURCE_DIR}/app/interception/packet_headers.cpp
               ${PROJECT_SOURCE_DIR}/app/interception/connection_info.cpp)
target_include_directories(${fuzz_target} PRIVATE ${PROJECT_SOURCE_DIR}/app)
target_link_libraries(${fuzz_target} PRIVATE fmt::fmt Boost::system)
