# Media channel: the call-quality harness (loopback call against a UDP echo peer).
add_executable(bench_channel_loopback ${CMAKE_CURRENT_LIST_DIR}/bench_channel_loopback.cpp)
target_link_libraries(bench_channel_loopback PRIVATE CoreMac netphone_test_support)
netphone_warnings(bench_channel_loopback)

# Playout modes: the click-train delay tool of bench/playout_table.sh.
add_executable(bench_playout_clicks ${CMAKE_CURRENT_LIST_DIR}/bench_playout_clicks.cpp)
target_link_libraries(bench_playout_clicks PRIVATE CoreMac)
netphone_warnings(bench_playout_clicks)
