target_sources(${fuzz_target} PRIVATE ${PROJECT_SOURCE_DIR}/app/account/http_request_reader.cpp)
target_include_directories(${fuzz_target} PRIVATE ${PROJECT_SOURCE_DIR}/app)
