# Load harnesses against a real netphone-service (print figures; not tests). Run them
# inside scripts/test-env.sh, which provides the keyring and the sound server.
add_executable(bench_concurrent_calls ${CMAKE_CURRENT_LIST_DIR}/bench_concurrent_calls.cpp)
target_link_libraries(bench_concurrent_calls PRIVATE netphone_test_support Qt6::Core)
target_compile_definitions(bench_concurrent_calls PRIVATE
  NETPHONE_SERVICE_BIN="$<TARGET_FILE:netphone-service>"
  NETPHONE_CLI_BIN="$<TARGET_FILE:netphone-cli>")
add_dependencies(bench_concurrent_calls netphone-service netphone-cli)
netphone_warnings(bench_concurrent_calls)
