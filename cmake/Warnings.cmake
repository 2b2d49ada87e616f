# Copyright (C) 2026 The libpanelmode Authors
# SPDX-License-Identifier: Apache-2.0

# The warnings that the project's own code builds with, with gcc and clang alike. They are
# errors only where the build asks for it: the project's presets and CI set
# CMAKE_COMPILE_WARNING_AS_ERROR, which a consumer's or a plain `cmake` build does not.
function(panelmode_strict_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:Clang>:-Wthread-safety>)
endfunction()
