# The local server with the program's frame, linked with the core library's static areas (as its tests are:
# the test bridges carry their own copy of the message schema, which libtarnova.so would register twice).
find_package(Qt6 REQUIRED COMPONENTS Core Network Sql Gui Widgets Concurrent)
find_package(Boost REQUIRED COMPONENTS program_options system)
file(GLOB_RECURSE local_server_bench_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/app/interception/*.cpp
     ${PROJECT_SOURCE_DIR}/app/core/*.cpp)
target_sources(${bench_target} PRIVATE ${local_server_bench_sources})
set_target_properties(${bench_target} PROPERTIES AUTOMOC ON)
target_include_directories(${bench_target} PRIVATE ${PROJECT_SOURCE_DIR}/app)
target_link_libraries(${bench_target} PRIVATE Qt6::Core Qt6::Network Qt6::Sql Qt6::Gui Qt6::Widgets Qt6::Concurrent
                      Boost::program_options Boost::system tarnova_platform ${CMAKE_DL_LIBS})
