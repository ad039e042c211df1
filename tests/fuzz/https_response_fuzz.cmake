target_sources(${fuzz_target} PRIVATE ${PROJECT_SOURCE_DIR}/libtarnova/src/webservice/response_reader.cpp)
target_link_libraries(${fuzz_target} PRIVATE Boost::system)
