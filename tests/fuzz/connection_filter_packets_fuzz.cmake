target_sources(${fuzz_target} PRIVATE ${PROJECT_SOURCE_DIR}/app/capture/netfilter/packet_parse.cpp
               ${PROJECT_SOURCE_DIR}/app/interception/packet_headers.cpp
               ${PROJECT_SOURCE_DIR}/app/interception/connection_info.cpp
               ${PROJECT_SOURCE_DIR}/platform/connection_filter/packet_tuple.cpp)
target_include_directories(${fuzz_target} PRIVATE ${PROJECT_SOURCE_DIR}/app ${PROJECT_SOURCE_DIR})
target_link_libraries(${fuzz_target} PRIVATE fmt::fmt Boost::system)
