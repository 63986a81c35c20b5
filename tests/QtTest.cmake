# netphone_add_qtest(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS l1] [ENV K=V ...]
#                    [TIMEOUT s] [SERIAL])
# One QtTest executable, registered with ctest as one test. It runs on the offscreen
# platform unless ENV says otherwise. SERIAL: never beside other tests.

find_package(Qt6 REQUIRED COMPONENTS Test Widgets)

# Under ThreadSanitizer: the call tests' suppressions (GLib, libsecret, the credential
# store, Qt) and the screens' own, in one file.
if(NETPHONE_SANITIZE STREQUAL "thread")
  file(READ ${PROJECT_SOURCE_DIR}/tests/call/tsan.supp qtest_tsan_call)
  file(READ ${PROJECT_SOURCE_DIR}/tests/screens/tsan.supp qtest_tsan_screens)
  set(qtest_tsan_supp ${CMAKE_BINARY_DIR}/tests/qtest-tsan.supp)
  file(WRITE ${qtest_tsan_supp} "${qtest_tsan_call}${qtest_tsan_screens}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/tests/call/tsan.supp ${PROJECT_SOURCE_DIR}/tests/screens/tsan.supp)
endif()

function(netphone_add_qtest name)
  cmake_parse_arguments(T "SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE ${T_LIBS} Qt6::Test)
  netphone_warnings(${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(serial FALSE)
  if(T_SERIAL)
    set(serial TRUE)
  endif()
  if(NETPHONE_SANITIZE STREQUAL "thread")
    list(APPEND T_ENV "TSAN_OPTIONS=suppressions=${qtest_tsan_supp}:die_after_fork=0")
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    LABELS "${T_LABELS}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${T_ENV}"
    RUN_SERIAL ${serial})
endfunction()
