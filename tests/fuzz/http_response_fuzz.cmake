target_sources(${fuzz_target} PRIVATE ${PROJECT_SOURCE_DIR}/app/netifaces/http_response.cpp)
target_include_directories(${fuzz_target} PRIVATE ${PROJECT_SOURCE_DIR}/app)
