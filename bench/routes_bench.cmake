find_package(Qt6 REQUIRED COMPONENTS Core)
target_link_libraries(${bench_target} PRIVATE tarnova_app_routes)
