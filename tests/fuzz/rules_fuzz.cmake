target_sources(${fuzz_target} PRIVATE
  ${PROJECT_SOURCE_DIR}/app/rules/rule_tree.cpp
  ${PROJECT_SOURCE_DIR}/app/rules/datacenter.cpp
  ${PROJECT_SOURCE_DIR}/app/rules/proxy_rule.cpp
  ${PROJECT_SOURCE_DIR}/app/rules/file_pattern.cpp
  ${PROJECT_SOURCE_DIR}/app/rules/rule_ip_ranges.cpp
  ${PROJECT_SOURCE_DIR}/app/rules/rule_writer.cpp)
target_include_directories(${fuzz_target} PRIVATE ${PROJECT_SOURCE_DIR}/app ${PROJECT_SOURCE_DIR}/libtarnova/include)
