target_sources(${fuzz_target} PRIVATE ${PROJECT_SOURCE_DIR}/app/dns/dns_message.cpp)
target_include_directories(${fuzz_target} PRIVATE ${PROJECT_SOURCE_DIR}/app)
