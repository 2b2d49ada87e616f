# Warnings are errors for the project's own code, with gcc and clang alike.
function(panelmode_strict_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()
