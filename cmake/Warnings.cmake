# Warning flags for the project's own targets. Under clang the thread-safety analysis
# checks the lock annotations (ThreadSafety.h). NETPHONE_WERROR turns every warning of
# our own code into an error; the test command sets it on CI only, so that a newer
# compiler on a user's machine, with warnings of its own, still builds.
option(NETPHONE_WERROR "Treat warnings in the project's own code as errors" OFF)

function(netphone_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -Wthread-safety -Werror=thread-safety)
  endif()
  if(NETPHONE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
