#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/ (or $TOVIRA_FUZZ_BUILD_DIR) and
# runs each for FUZZ_SECONDS seconds (default 60), starting from the seed
# corpora of fuzz/make-seeds.sh and the inputs kept in fuzz/regressions/.
#
#   scripts/fuzz.sh                      every target
#   FUZZ_SECONDS=600 scripts/fuzz.sh pdf_tools video_probe
#
# What the fuzzer finds goes to build-fuzz/crashes/<target>/ (replay one with
# build-fuzz/fuzz_<target> <file>); copy an input worth keeping to
# fuzz/regressions/<target>/, and the test suite replays it from then on. The
# corpus grows in build-fuzz/corpus/<target>/ from one run to the next.
# Exits with 1 when any target crashed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TOVIRA_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${FUZZ_SECONDS:-60}"
all=(strings_file printf_format update_feed feed_signature feed_url image_convert pdf_tools video_probe
  video_thumbnail)
targets=("$@")
((${#targets[@]})) || targets=("${all[@]}")

"$root/scripts/setup"
# shellcheck disable=SC2086 # TOVIRA_CMAKE_ARGS holds several arguments
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTOVIRA_FUZZ=ON -DTOVIRA_SANITIZE="address;undefined" -DBUILD_TESTING=OFF \
  ${TOVIRA_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/#/fuzz_}"
[[ -d "$build/seeds" ]] || "$root/fuzz/make-seeds.sh" "$build/seeds"

supp="$root/tests/sanitizers"
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1:${ASAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0:${LSAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:${UBSAN_OPTIONS:-}"

failed=()
for target in "${targets[@]}"; do
  case "$target" in
    image_convert | pdf_tools | video_probe | video_thumbnail) max_len=65536 ;;
    *) max_len=8192 ;;
  esac
  mkdir -p "$build/corpus/$target" "$build/crashes/$target" "$root/fuzz/regressions/$target"
  echo "== $target: ${seconds}s"
  # The first folder receives new inputs; the others are only read.
  if ! "$build/fuzz_$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=3072 \
    -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$build/crashes/$target/" \
    "$build/corpus/$target" "$build/seeds/$target" "$root/fuzz/regressions/$target" \
    >"$build/crashes/$target.log" 2>&1; then
    failed+=("$target")
    tail -n 40 "$build/crashes/$target.log"
  fi
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$build/crashes/$target.log" || true
done

if ((${#failed[@]})); then
  echo "crashed: ${failed[*]} (inputs in $build/crashes/)"
  exit 1
fi
echo "no crash in ${#targets[@]} targets"
