target_sources(${fuzz_target} PRIVATE ${PROJECT_SOURCE_DIR}/libtarnova/src/webservice/server_event_dispatch.cpp)
