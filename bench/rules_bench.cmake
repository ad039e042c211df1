# The rule language without the program's Qt libraries: its sources are built into the benchmark.
target_sources(${bench_target} PRIVATE
  ${PROJECT_SOURCE_DIR}/app/rules/rule_tree.cpp
  ${PROJECT_SOURCE_DIR}/app/rules/datacenter.cpp
  ${PROJECT_SOURCE_DIR}/app/rules/proxy_rule.cpp
  ${PROJECT_SOURCE_DIR}/app/rules/file_pattern.cpp
  ${PROJECT_SOURCE_DIR}/app/rules/rule_ip_ranges.cpp)
target_include_directories(${bench_target} PRIVATE ${PROJECT_SOURCE_DIR}/app)
