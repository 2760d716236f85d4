# What makes a build quicker without changing what it builds:
#
#   - ccache, when installed, as the compiler launcher. Paths are made
#     relative to the checkout by the caller's CCACHE_BASEDIR (the test
#     scripts set it in tools/build-env), so a clone in another folder hits
#     the same cache.
#   - mold (GCC) or lld (clang) as the linker, when installed.
#   - ZIRV_PCH: the test executables share one precompiled header of
#     GoogleTest, QtCore and the standard library (tests/support); GCC only
#     (clang's would record time stamps that defeat the cache).
#   - ZIRV_DEBUG_INFO: "full" keeps what the build type asks for (-g);
#     "lines" keeps only line tables (-g1), enough for the sanitizers' stack
#     traces and a debugger's backtrace, at a fraction of the compile and
#     link time; "none" drops debug information.
#   - ZIRV_OPTIMIZE: an optimisation level (e.g. 1) that replaces the build
#     type's; empty keeps it. The sanitizer runs use 1: the sanitizers'
#     own advice, quicker to compile than 2 and to run than 0.

option(ZIRV_CCACHE "Use ccache as the compiler launcher when it is installed" ON)
option(ZIRV_PCH "Precompile the headers every test reads (GCC)" ON)
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(ZIRV_PCH OFF)
endif()
set(ZIRV_LINKER "auto" CACHE STRING "Linker: auto (mold for GCC, lld for clang, when installed), default, or a -fuse-ld name")
set(ZIRV_DEBUG_INFO "full" CACHE STRING "Debug information: full (the build type's), lines (-g1) or none")
set_property(CACHE ZIRV_DEBUG_INFO PROPERTY STRINGS full lines none)
set(ZIRV_OPTIMIZE "" CACHE STRING "Optimisation level replacing the build type's (0, 1, 2, s; empty: the build type's)")

if(ZIRV_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    find_program(ZIRV_CCACHE_PROGRAM ccache)
    if(ZIRV_CCACHE_PROGRAM)
        set(CMAKE_C_COMPILER_LAUNCHER ${ZIRV_CCACHE_PROGRAM})
        set(CMAKE_CXX_COMPILER_LAUNCHER ${ZIRV_CCACHE_PROGRAM})
    endif()
endif()

if(ZIRV_LINKER STREQUAL "auto")
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12.1)
        find_program(ZIRV_MOLD_PROGRAM mold)
        if(ZIRV_MOLD_PROGRAM)
            add_link_options(-fuse-ld=mold)
        endif()
    elseif(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        find_program(ZIRV_LLD_PROGRAM NAMES ld.lld)
        if(ZIRV_LLD_PROGRAM)
            add_link_options(-fuse-ld=lld)
        endif()
    endif()
elseif(NOT ZIRV_LINKER STREQUAL "default")
    add_link_options(-fuse-ld=${ZIRV_LINKER})
endif()

# The last -g and -O on a command line win; these come after the build
# type's flags.
if(ZIRV_DEBUG_INFO STREQUAL "lines")
    add_compile_options(-g1)
elseif(ZIRV_DEBUG_INFO STREQUAL "none")
    add_compile_options(-g0)
elseif(NOT ZIRV_DEBUG_INFO STREQUAL "full")
    message(FATAL_ERROR "ZIRV_DEBUG_INFO must be full, lines or none, not '${ZIRV_DEBUG_INFO}'")
endif()
if(NOT ZIRV_OPTIMIZE STREQUAL "")
    if(NOT ZIRV_OPTIMIZE MATCHES "^(0|1|2|3|s|g)$")
        message(FATAL_ERROR "ZIRV_OPTIMIZE must be one of 0 1 2 3 s g, not '${ZIRV_OPTIMIZE}'")
    endif()
    add_compile_options(-O${ZIRV_OPTIMIZE})
endif()
