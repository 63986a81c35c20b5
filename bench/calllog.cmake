# The call log at a call's end with a long log (prints figures; not a test).
add_executable(bench_call_log_hangup ${CMAKE_CURRENT_LIST_DIR}/bench_call_log_hangup.cpp)
target_link_libraries(bench_call_log_hangup PRIVATE screens netphone_test_support_qtcore)
netphone_warnings(bench_call_log_hangup)
