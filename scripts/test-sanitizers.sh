#!/usr/bin/env bash
# Builds every target with AddressSanitizer and UndefinedBehaviorSanitizer
# into build-asan/ (or $TOVIRA_ASAN_BUILD_DIR) and runs the whole test suite
# there, headless. Any finding (a bad memory access, a leak, undefined
# behaviour) stops the test with a report. Extra arguments go to ctest.
#
# Leaks that the libraries below us keep on purpose until the process ends
# are listed, with their reasons, in tests/sanitizers/lsan.supp.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TOVIRA_ASAN_BUILD_DIR:-$root/build-asan}"
"$root/scripts/setup"
# shellcheck disable=SC2086 # TOVIRA_CMAKE_ARGS holds several arguments
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOVIRA_SANITIZE="address;undefined" ${TOVIRA_CMAKE_ARGS:-} >/dev/null
if ! grep -q TOVIRA_SANITIZED_BUILD "$build/compile_commands.json"; then
  echo "The build is not instrumented: CMakeLists.txt must include cmake/Sanitizers.cmake" >&2
  exit 1
fi
cmake --build "$build" -j"$(nproc)"

supp="$root/tests/sanitizers"
# abort_on_error: a finding ends the process with SIGABRT, which ctest and the
# tests' child processes report as a crash. detect_stack_use_after_return
# costs too much memory and time for the engines' deep stacks.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=0:${ASAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0:${LSAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:${UBSAN_OPTIONS:-}"
# The sanitizers print the stack of a finding; Qt Test's own dump goes
# through gdb and only adds minutes.
export QTEST_DISABLE_STACK_DUMP=1
export QT_QPA_PLATFORM=offscreen
cd "$build"
# Instrumented tests run two to four times slower than normal ones; their
# time bounds are three times longer in this build (tests/CMakeLists.txt),
# as ctest's --timeout would not raise them.
ctest --output-on-failure -j"$(nproc)" "$@"
