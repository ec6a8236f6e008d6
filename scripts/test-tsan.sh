#!/usr/bin/env bash
# Builds with ThreadSanitizer into build-tsan/ (or $TOVIRA_TSAN_BUILD_DIR) and
# runs the tests whose threads meet through locks and atomics the tool can
# see: the translation table replaced while worker threads read it (TestLang)
# and the video engine's progress thread (TestVideoConverter). Extra
# arguments go to ctest; TOVIRA_TSAN_TESTS="TestBatchRunner TestAddFiles"
# names other tests to try.
#
# Why not the batch runner and adding files by default: Qt is not built with
# ThreadSanitizer, and its QMutex waits on a futex of its own, out of the
# tool's sight. Work handed to QThreadPool (QtConcurrent::run), calls queued
# back with invokeMethod and a future's shared results are all ordered by
# such mutexes inside QtCore, so the tool reports races that cannot happen:
# the task's construction against its run, a queued functor's captures
# against its delivery. tests/sanitizers/tsan.supp names the hand-offs seen so
# far, but others appear in some runs (TestBatchRunner failed 1 run in 40
# with it), and a check that fails at random is no check. Our own code on
# those paths is covered by AddressSanitizer and by the tests' own checks.
#
# ignore_noninstrumented_modules leaves accesses inside Qt's code to Qt. The
# fixtures are made with QProcess, whose child starts ffmpeg right after fork
# (die_after_fork=0).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TOVIRA_TSAN_BUILD_DIR:-$root/build-tsan}"
read -r -a tests <<<"${TOVIRA_TSAN_TESTS:-TestLang TestVideoConverter}"
"$root/scripts/setup"
# shellcheck disable=SC2086 # TOVIRA_CMAKE_ARGS holds several arguments
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOVIRA_SANITIZE=thread ${TOVIRA_CMAKE_ARGS:-} >/dev/null
if ! grep -q TOVIRA_SANITIZED_BUILD "$build/compile_commands.json"; then
  echo "The build is not instrumented: CMakeLists.txt must include cmake/Sanitizers.cmake" >&2
  exit 1
fi
cmake --build "$build" -j"$(nproc)" --target "${tests[@]}"

export TSAN_OPTIONS="halt_on_error=1:abort_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:die_after_fork=0:suppressions=$root/tests/sanitizers/tsan.supp:${TSAN_OPTIONS:-}"
# A finding aborts; Qt Test's own stack dump (through gdb) would only hang.
export QTEST_DISABLE_STACK_DUMP=1
export QT_QPA_PLATFORM=offscreen
cd "$build"
pattern="^($(IFS='|'; echo "${tests[*]}"))\$"
# The tests' time bounds are three times longer in this build
# (tests/CMakeLists.txt), as ctest's --timeout would not raise them.
ctest --output-on-failure -j"$(nproc)" -R "$pattern" "$@"
