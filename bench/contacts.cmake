# The address book: a 1,000-contact vCard import and a 20,000-record call log filter
# (Google Benchmark).
add_executable(bench_contacts ${CMAKE_CURRENT_LIST_DIR}/bench_contacts.cpp)
target_link_libraries(bench_contacts PRIVATE session netphone_test_support_qtcore benchmark::benchmark)
netphone_warnings(bench_contacts)
