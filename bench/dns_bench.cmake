target_link_libraries(${bench_target} PRIVATE tarnova_app_dns)
