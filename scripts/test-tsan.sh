#!/usr/bin/env bash
# Builds with ThreadSanitizer into build-tsan/ (or $TOVIRA_TSAN_BUILD_DIR) and
# runs the tests whose code crosses threads: the batch runner (conversions on
# the thread pool, results back on the interface thread), adding files
# (collection on a worker), the translation table replaced while workers read
# it, and the video engine's progress thread. Extra arguments go to ctest.
#
# Qt itself is not built with ThreadSanitizer. Its locks still show the tool
# the order of events (QWaitCondition and QThread sit on pthreads, which the
# tool intercepts), but accesses made inside Qt's own code would be reported
# without the locks Qt holds around them; ignore_noninstrumented_modules
# leaves those to Qt and checks every access of our own code. Where Qt's
# header code runs in our binaries but its ordering comes from inside QtCore
# (a shared future's reference count), tests/sanitizers/tsan.supp names the
# hand-off and why it is safe. The fixtures
# are made with QProcess, whose child starts ffmpeg right after fork
# (die_after_fork=0).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TOVIRA_TSAN_BUILD_DIR:-$root/build-tsan}"
tests=(TestBatchRunner TestLang TestAddFiles TestVideoConverter)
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
ctest --output-on-failure -j"$(nproc)" --timeout 900 -R "$pattern" "$@"
