# The local server beside the test bridges in one process: the core library is linked statically (see
# app/CMakeLists.txt).
set_target_properties(${bench_target} PROPERTIES AUTOMOC ON TARNOVA_STATIC_CORE ON)
target_link_libraries(${bench_target} PRIVATE tarnova_app_interception)
