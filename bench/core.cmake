# Media engine core: per-frame costs (Google Benchmark) and the echo-cancellation
# (ERLE) harness.
add_executable(bench_core ${CMAKE_CURRENT_LIST_DIR}/bench_core_engine.cpp)
target_link_libraries(bench_core PRIVATE CoreMac benchmark::benchmark benchmark::benchmark_main)
netphone_warnings(bench_core)

add_executable(bench_core_erle ${CMAKE_CURRENT_LIST_DIR}/bench_core_erle.cpp)
target_link_libraries(bench_core_erle PRIVATE CoreMac netphone_test_support)
netphone_warnings(bench_core_erle)
