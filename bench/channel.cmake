# Media channel: the call-quality harness (loopback call against a UDP echo peer).
add_executable(bench_channel_loopback ${CMAKE_CURRENT_LIST_DIR}/bench_channel_loopback.cpp)
target_link_libraries(bench_channel_loopback PRIVATE CoreMac netphone_test_support)
netphone_warnings(bench_channel_loopback)
