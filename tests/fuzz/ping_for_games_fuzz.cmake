target_sources(${fuzz_target} PRIVATE ${PROJECT_SOURCE_DIR}/app/account/ping_for_games_data.cpp
               ${PROJECT_SOURCE_DIR}/app/account/boost_json.cpp)
target_include_directories(${fuzz_target} PRIVATE ${PROJECT_SOURCE_DIR}/app)
target_link_libraries(${fuzz_target} PRIVATE fmt::fmt)
