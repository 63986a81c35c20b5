# Warning flags for the project's own targets. Under clang the thread-safety analysis
# checks the lock annotations (ThreadSafety.h).
function(netphone_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -Wthread-safety)
  endif()
endfunction()
