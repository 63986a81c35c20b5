# Warning flags for the project's own targets.
function(netphone_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()
