target_sources(${fuzz_target} PRIVATE ${PROJECT_SOURCE_DIR}/app/capture/frame_transport.cpp
               ${PROJECT_SOURCE_DIR}/app/capture/packet_log_text.cpp
               ${PROJECT_SOURCE_DIR}/app/capture/packet_filter_table.cpp
               ${PROJECT_SOURCE_DIR}/app/interception/packet_headers.cpp
               ${PROJECT_SOURCE_DIR}/app/interception/connection_info.cpp
               ${PROJECT_SOURCE_DIR}/platform/packet_device/frame_switch.cpp
               ${PROJECT_SOURCE_DIR}/platform/packet_device/event_fd.cpp)
target_include_directories(${fuzz_target} PRIVATE ${PROJECT_SOURCE_DIR}/app ${PROJECT_SOURCE_DIR})
target_link_libraries(${fuzz_target} PRIVATE fmt::fmt Boost::system Threads::Threads)
