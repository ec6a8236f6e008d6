# Instrumented builds of the whole tree, for the test scripts in scripts/.
#
# TOVIRA_SANITIZE lists the compiler's run-time checkers to build every target
# with: "address;undefined" (scripts/test-sanitizers.sh) or "thread"
# (scripts/test-tsan.sh); empty for a normal build. TOVIRA_FUZZ adds
# libFuzzer's coverage hooks to every target, so that the fuzz targets in
# fuzz/ steer by what our own parsers do; it needs clang.
#
# Included from the top-level CMakeLists.txt after project(), before any
# target, so that the flags reach every library and test.
include_guard(GLOBAL)

set(TOVIRA_SANITIZE "" CACHE STRING
    "Sanitizers for every target: address;undefined, or thread; empty for none")
option(TOVIRA_FUZZ "Build the libFuzzer targets in fuzz/ (clang only)" OFF)

if(TOVIRA_SANITIZE)
    foreach(checker IN LISTS TOVIRA_SANITIZE)
        if(NOT checker MATCHES "^(address|undefined|leak|thread)$")
            message(FATAL_ERROR "TOVIRA_SANITIZE: unknown sanitizer '${checker}'")
        endif()
    endforeach()
    if("thread" IN_LIST TOVIRA_SANITIZE AND "address" IN_LIST TOVIRA_SANITIZE)
        message(FATAL_ERROR "TOVIRA_SANITIZE: thread cannot be combined with address")
    endif()
    list(JOIN TOVIRA_SANITIZE "," checkers)
    # Every finding stops the program, so a test cannot pass over one; frame
    # pointers give whole stacks in the reports at little cost.
    set(flags -fsanitize=${checkers} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_compile_options(${flags})
    add_link_options(${flags})
    # The sanitizers reserve terabytes of address space for their shadow
    # memory at start-up; code that limits a process's address space
    # (RLIMIT_AS) must leave the limit out in these builds.
    add_compile_definitions(TOVIRA_SANITIZED_BUILD=1)
    # The sanitizer run-times expect the debug line tables for their reports.
    if(NOT CMAKE_BUILD_TYPE MATCHES "Deb")
        add_compile_options(-g)
    endif()
endif()

if(TOVIRA_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "TOVIRA_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
    add_compile_definitions(FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)
endif()
