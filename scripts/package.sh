#!/usr/bin/env bash
# Builds the Debian package of Tovira for one Debian release and checks it
# there, in roots that hold nothing but that release and what apt installs.
#
#  1. A minimal root of the release, made once by debootstrap from the
#     machine's Debian mirror (minbase; the release with its updates and security suites) and
#     kept in CACHE/roots/RELEASE.
#  2. A copy of it with the packages of scripts/packages.txt that building
#     and testing need, kept in CACHE/roots/RELEASE-build and made
#     again when that list changes. Every run builds in a fresh copy of it:
#     the source tree goes in, is configured as the package is (Release,
#     installed under /usr) and built, and the whole test suite runs; a
#     compiler warning fails the run after the tests. CPack then makes the
#     .deb from the same tree, so the programs packaged are the ones tested,
#     and the dependencies are what dpkg-shlibdeps finds in that release's
#     libraries.
#  3. A fresh copy of the minimal root installs the .deb with apt (without
#     recommended packages), so the package's dependencies are all apt has
#     to go on and nothing of the build (libraries, the source) can be found
#     by accident. There it runs
#     tovira-cli --version, checks that every program finds its libraries
#     and that the window starts, and converts an image, a PDF and a video
#     made in the build root.
#
# A failed test or a compiler warning fails the run at its end, after the
# package is checked. The .deb and the logs of the run end up in
# build-package/RELEASE/; the
# last lines give the time of every step and the test results.
#
# That needs root (or sudo), debootstrap and the mirror. --quick and
# --no-check build on this machine instead, for its own release, into
# build-package/local: --quick then unpacks the package with dpkg -x and
# converts with the unpacked programs (which proves the files, not the
# dependencies); --no-check checks nothing.
#
# Usage: scripts/package.sh [--quick | --no-check] [bookworm | trixie]
# CACHE is outside the source tree, so that every clone and checkout on a
# machine shares the roots and the compiler cache, which take most of a
# first run to make.
#
# Environment: TOVIRA_PACKAGE_BUILD_DIR (default build-package: the
# packages and logs); TOVIRA_PACKAGE_CACHE (CACHE above, default
# /var/cache/tovira-package);
# DEBIAN_MIRROR and DEBIAN_SECURITY_MIRROR, the Debian mirror and security
# mirror the roots come from, by default the ones this machine's apt sources
# name (scripts/apt-mirrors says how they are found).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TOVIRA_PACKAGE_BUILD_DIR:-$root/build-package}"
cache_dir="${TOVIRA_PACKAGE_CACHE:-/var/cache/tovira-package}"
mode=chroot
release=""
usage() {
  echo "usage: scripts/package.sh [--quick | --no-check] [bookworm | trixie]" >&2
  exit 2
}
for arg in "$@"; do
  case "$arg" in
    --quick) mode=unpacked ;;
    --no-check) mode=none ;;
    bookworm | trixie) release="$arg" ;;
    *) usage ;;
  esac
done

say() { printf '\n== %s\n' "$*"; }
# The time of each step, printed again at the end.
timings=()
step_start=$SECONDS
step_done() {
  timings+=("$(printf '%-44s %5d s' "$1" $((SECONDS - step_start)))")
  step_start=$SECONDS
}

sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"
work="$(mktemp -d)"
roots_made=()
cleanup() {
  local r
  for r in "${roots_made[@]}"; do
    if mountpoint -q "$r/proc" && ! $sudo umount "$r/proc"; then
      echo "left $r in place: its /proc is still mounted" >&2
    else
      $sudo rm -rf --one-file-system "$r"
    fi
  done
  rm -rf "$work"
}
trap cleanup EXIT
# So that an interrupted run removes its roots too.
trap 'exit 130' INT TERM

if [[ $mode != chroot ]]; then
  here="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
  if [[ -n "$release" && "$release" != "$here" ]]; then
    echo "--quick and --no-check build for this machine's release ($here), not $release" >&2
    exit 2
  fi
else
  release="${release:-bookworm}"
  command -v debootstrap >/dev/null ||
    { echo "debootstrap is not installed (apt-get install debootstrap); --quick builds here instead" >&2; exit 1; }
  if [[ -n "$sudo" ]] && ! sudo -n true 2>/dev/null; then
    echo "building in a clean root needs root or sudo; --quick builds here instead" >&2
    exit 1
  fi
  # Before any root is made: a run that cannot fetch stops here.
  mirrors="$("$root/scripts/apt-mirrors" "$release")" || exit 1
  mirror="$(sed -n 's/^mirror //p' <<<"$mirrors")"
  security="$(sed -n 's/^security //p' <<<"$mirrors")"
  echo "Debian mirror: $mirror; security: $security"
fi

# Where every check finds its test files and the package under test.
failures=()
files=""
deb=""

# --- Clean roots ------------------------------------------------------------
roots="$cache_dir/roots"

# Runs a command in root $1 with a clean environment.
in_root() {
  local r="$1"
  shift
  $sudo chroot "$r" env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=/root \
    LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}

# A fresh copy of root $1 with /proc mounted (Qt finds its own program
# through /proc/self/exe); its path goes to $fresh. Removed on exit.
fresh_copy() {
  fresh="$($sudo mktemp -d "$roots/run.XXXXXX")"
  roots_made+=("$fresh")
  $sudo cp -a "$1/." "$fresh/"
  $sudo mount -t proc proc "$fresh/proc"
}

make_base() {
  local base="$roots/$release"
  [[ -d "$base" ]] && return
  say "Making a minimal $release root with debootstrap (once; kept in $base)"
  $sudo rm -rf "$base.partial"
  $sudo debootstrap --variant=minbase "$release" "$base.partial" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -20 "$work/debootstrap.log" >&2; exit 1; }
  printf '%s\n' "deb $mirror $release main" "deb $mirror $release-updates main" \
    "deb $security $release-security main" |
    $sudo tee "$base.partial/etc/apt/sources.list" >/dev/null
  $sudo mv "$base.partial" "$base"
  step_done "minimal $release root (debootstrap)"
}

# The packages that building and testing need: scripts/packages.txt without
# the peers of the benchmarks, the fuzzers' compiler and debootstrap, plus
# ccache. The list is written into the root, which is made again when it
# changes.
build_packages() {
  grep -v '^\s*#' "$root/scripts/packages.txt" | sed '/^\s*$/d' |
    grep -vxE 'imagemagick|ghostscript|clang|libclang-rt(-[0-9]+)?-dev|debootstrap'
  echo ccache
}

make_build_root() {
  local target="$roots/$release-build" from="$roots/$release"
  build_packages >"$work/packages"
  if [[ -d "$target" ]]; then
    cmp -s "$work/packages" "$target/etc/tovira-build-packages" && return
    # A list that only grew is installed over a copy of the kept root, so
    # apt fetches just the new packages; one that lost a package starts
    # again from the minimal root, which then holds nothing unlisted.
    if [[ -z "$(comm -13 <(sort "$work/packages") <(sort "$target/etc/tovira-build-packages"))" ]]; then
      from="$target"
    fi
  fi
  say "Installing the build packages into a copy of $(basename "$from") (kept in $target)"
  $sudo rm -rf --one-file-system "$target.partial"
  $sudo mkdir -p "$target.partial"
  $sudo cp -a "$from/." "$target.partial/"
  $sudo mount -t proc proc "$target.partial/proc"
  local status=0
  {
    in_root "$target.partial" apt-get update -qq &&
      in_root "$target.partial" apt-get install -y -q $(cat "$work/packages") &&
      in_root "$target.partial" apt-get clean
  } >"$work/build-packages.log" 2>&1 || status=$?
  $sudo umount "$target.partial/proc"
  if ((status)); then
    tail -30 "$work/build-packages.log" >&2
    exit 1
  fi
  $sudo cp "$work/packages" "$target.partial/etc/tovira-build-packages"
  $sudo rm -rf --one-file-system "$target"
  $sudo mv "$target.partial" "$target"
  step_done "$release build root (apt, $(wc -l <"$work/packages") packages)"
}

# --- Build ------------------------------------------------------------------
build_in_root() {
  local out="$build/$release"
  mkdir -p "$out"
  rm -f "$out"/tovira_*.deb
  fresh_copy "$roots/$release-build"
  local r="$fresh"
  say "Building in a fresh copy of the $release build root"
  # The source as it is in this tree, without build trees and git.
  $sudo mkdir "$r/src"
  tar -C "$root" --exclude=./.git --exclude='./build*' --exclude=./.cache -cf - . |
    $sudo tar -C "$r/src" -xf -
  # The library versions built against, whatever the release names them.
  in_root "$r" dpkg-query -W -f='${db:Status-Status} ${Package} ${Version}\n' |
    grep -E '^installed (libqt6core6|libvips42|libqpdf[0-9]|libavcodec[0-9]|libheif1|g\+\+|cmake)' |
    cut -d' ' -f2- | tee "$out/versions.txt"
  # The compiler cache of the release, kept between runs in
  # CACHE/ccache/RELEASE: a run after a small change compiles only
  # what changed, while every run still starts from the clean build root.
  local cache="$cache_dir/ccache/$release"
  $sudo mkdir -p "$cache"
  $sudo cp -a "$cache" "$r/ccache"
  in_root "$r" cmake -S /src -B /build -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache \
    -DCMAKE_INSTALL_PREFIX=/usr >"$out/configure.log" 2>&1 ||
    { tail -30 "$out/configure.log" >&2; exit 1; }
  local status=0
  in_root "$r" env CCACHE_DIR=/ccache cmake --build /build -j"$(nproc)" >"$out/build.log" 2>&1 ||
    status=$?
  $sudo rm -rf "$cache"
  $sudo cp -a "$r/ccache" "$cache"
  if ((status)); then
    grep -E -A5 'error|warning' "$out/build.log" | head -60 >&2
    exit 1
  fi
  # Warnings and failed tests fail the run at its end (below).
  local warnings
  warnings=$(grep -c 'warning:' "$out/build.log" || true)
  echo "built with $warnings compiler warnings (log: $out/build.log)"
  grep -A3 'warning:' "$out/build.log" | head -40 || true
  step_done "build (Release; $warnings warnings)"

  say "Running the test suite in the build root"
  status=0
  in_root "$r" sh -c "cd /build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j$(nproc)" \
    >"$out/tests.log" 2>&1 || status=$?
  grep -E '^(100%|[0-9]+% tests passed|Total Test time)|\*\*\*Failed|Failed|Timeout' "$out/tests.log" || true
  tests_summary="$(grep -E 'tests passed' "$out/tests.log" || echo 'no summary')"
  step_done "test suite ($tests_summary)"
  # Failed tests and warnings fail the run at its end, after the package
  # is made and checked, so that one run tells all.
  ((status == 0)) || failures+=("tests failed: $out/tests.log")
  ((warnings == 0)) || failures+=("the build gave $warnings warnings: $out/build.log")

  say "Making the package"
  in_root "$r" sh -c 'cd /build && cpack -G DEB' >"$out/cpack.log" 2>&1 ||
    { tail -30 "$out/cpack.log" >&2; exit 1; }
  cp "$r"/build/tovira_*.deb "$out/"
  # Test files for the check, made with this release's tools.
  files="$work/files"
  $sudo mkdir -p "$r/files"
  in_root "$r" sh -c 'vips gaussnoise /tmp/noise.v 640 480 --mean 128 --sigma 40 &&
    vips cast /tmp/noise.v /files/photo.png uchar &&
    ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440 \
      -t 1 -c:v libx264 -pix_fmt yuv420p -c:a aac /files/clip.mp4'
  cp -r "$r/files" "$files"
  step_done "package and test files"
}

build_here() {
  local tree="$build/local"
  say "Building the package on this machine in $tree"
  cmake -S "$root" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$tree" -j"$(nproc)"
  rm -f "$tree"/tovira_*.deb
  (cd "$tree" && cpack -G DEB >/dev/null)
  files="$work/files"
  mkdir -p "$files"
  vips gaussnoise "$work/noise.v" 640 480 --mean 128 --sigma 40
  vips cast "$work/noise.v" "$files/photo.png" uchar
  ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440 \
    -t 1 -c:v libx264 -pix_fmt yuv420p -c:a aac "$files/clip.mp4"
  step_done "build and package on this machine"
}

if [[ $mode == chroot ]]; then
  $sudo mkdir -p "$roots"
  make_base
  make_build_root
  build_in_root
  debs=("$build/$release"/tovira_*.deb)
else
  build_here
  debs=("$build/local"/tovira_*.deb)
fi
deb="${debs[0]}"
[[ -f "$deb" ]] || { echo "cpack made no package" >&2; exit 1; }
dpkg-deb --field "$deb" Package Version Architecture Installed-Size Depends Recommends
echo "File: $deb ($(du -k "$deb" | cut -f1) KiB)"
# The converter's failure hooks belong to test builds only.
if dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/libexec/tovira/tovira-worker |
    grep -q --binary-files=text '\.test-hook\.'; then
  echo "the packaged converter carries the test hooks" >&2
  exit 1
fi
[[ $mode == none ]] && exit 0

# --- Checks -----------------------------------------------------------------
# Runs the conversions with $1 as the way to start a program of the package
# (a chroot, or the unpacked tree) and $2 as the folder of test files as
# that program sees it.
check_conversions() {
  local runner="$1" files="$2" version
  version="$($runner tovira-cli --version)"
  echo "$version"
  [[ "$(head -1 <<<"$version")" == "tovira-cli $(dpkg-deb --field "$deb" Version | cut -d- -f1)" ]] ||
    { echo "unexpected version: $version" >&2; exit 1; }
  grep -q 'License GPL-3.0-or-later' <<<"$version" || { echo "--version names no licence" >&2; exit 1; }
  $runner tovira-cli --lang en --quiet --output-dir "$files/out" image --max-pixel 320 "$files/photo.png"
  $runner tovira-cli --lang en --quiet --output-dir "$files/out" image --format heic "$files/photo.png"
  $runner tovira-cli --lang en --quiet --output-dir "$files/out" pdf merge "$files/photo.png" "$files/out/photo.jpg"
  # Compressing reads the filter file from the installed tree.
  $runner tovira-cli --lang en --quiet --output-dir "$files/out" pdf compress "$files/out/Merged.pdf"
  $runner tovira-cli --lang en --quiet --output-dir "$files/out" pdf split "$files/out/Merged.pdf"
  $runner tovira-cli --lang en --quiet --output-dir "$files/out" video --quality 540p "$files/clip.mp4"
}

expect_outputs() {
  local out="$1" f
  for f in photo.jpg photo.heic Merged.pdf "clip - compressed.mp4"; do
    [[ -s "$out/$f" ]] || { echo "missing output: $f" >&2; exit 1; }
  done
  # The split's folder, with one file per page of the two-page PDF.
  [[ $(find "$out" -mindepth 2 -name '*.pdf' -size +0 | wc -l) == 2 ]] ||
    { echo "the split did not write two pages" >&2; exit 1; }
  # "Máy không có bộ lọc nén PDF" would mean the filter file was not found.
  echo "outputs: $(cd "$out" && printf '%s; ' *)"
}

if [[ $mode == chroot ]]; then
  fresh_copy "$roots/$release"
  target="$fresh"
  say "Installing $(basename "$deb") with apt in a fresh minimal $release root"
  $sudo cp "$deb" "$target/tmp/"
  in_root "$target" apt-get update -qq
  # Without the recommended packages: what Depends names must be enough.
  in_root "$target" apt-get install -y -q --no-install-recommends "/tmp/$(basename "$deb")" >"$build/$release/apt.log" 2>&1 ||
    { tail -30 "$build/$release/apt.log" >&2; exit 1; }
  grep -E '^(Setting up|Unpacking) tovira' "$build/$release/apt.log" || true
  echo "$(grep -c '^Setting up' "$build/$release/apt.log") packages set up"
  # The downloaded dependencies go back into the minimal root's apt cache,
  # so the next check installs without downloading them again.
  $sudo find "$target/var/cache/apt/archives" -maxdepth 1 -name '*.deb' \
    -exec cp -n -t "$roots/$release/var/cache/apt/archives/" {} +
  step_done "install with apt in a clean root"

  say "Files and libraries of the installed package"
  programs=(/usr/bin/tovira /usr/bin/tovira-cli)
  [[ -e "$target/usr/libexec/tovira/tovira-worker" ]] && programs+=(/usr/libexec/tovira/tovira-worker)
  for p in "${programs[@]}"; do
    if in_root "$target" ldd "$p" | grep 'not found'; then
      echo "$p misses libraries in a clean root" >&2
      exit 1
    fi
    echo "$p: every library found"
  done
  in_root "$target" dpkg -L tovira | grep -E '\.(desktop|xml|svg|gz|ini)$|/copyright$'
  # The window starts and stays up (offscreen: there is no display here);
  # a missing plugin or library would end it at once.
  status=0
  in_root "$target" env QT_QPA_PLATFORM=offscreen timeout 5 tovira >"$work/window.log" 2>&1 || status=$?
  if ((status != 124)); then
    cat "$work/window.log" >&2
    echo "the window ended by itself (status $status)" >&2
    exit 1
  fi
  echo "/usr/bin/tovira: the window starts"

  say "Conversions in the clean root"
  $sudo mkdir -p "$target/tmp/files/out"
  $sudo cp "$files/"* "$target/tmp/files/"
  check_conversions "in_root $target" /tmp/files
  expect_outputs "$target/tmp/files/out"
  step_done "checks in the clean root"
else
  say "Unpacking $(basename "$deb") with dpkg -x (dependencies not checked)"
  dpkg -x "$deb" "$work/root"
  mkdir -p "$files/out"
  # The programs find their converter relative to themselves.
  run_unpacked() {
    local program="$1"
    shift
    "$work/root/usr/bin/$program" "$@"
  }
  check_conversions run_unpacked "$files"
  expect_outputs "$files/out"
  step_done "checks of the unpacked package"
fi

printf '%s\n' "${timings[@]}"
echo "total: $SECONDS s"
if ((${#failures[@]})); then
  printf '%s\n' "${failures[@]}" >&2
  exit 1
fi
say "Package OK: $deb"
