#!/usr/bin/env bash
# Builds the Debian package of Tovira and checks it on a clean Debian 12.
#
# The package is built in its own tree (build-package/, or
# $TOVIRA_PACKAGE_BUILD_DIR): Release, installed under /usr, no tests, so
# that the paths compiled into the programs are the package's.
#
# The check installs the package with apt into a fresh Debian 12 root made
# by debootstrap (minbase, bookworm with its updates and security suites)
# and run through chroot, so the dependencies that CPack worked out from
# the linked libraries are all apt has to go on, and nothing of the build
# machine (libraries, the source tree) can be found by accident. Inside that
# root it runs tovira-cli --version, checks that both programs find every
# library, and converts a small image, PDF and video made here. The base
# root is kept in build-package/clean-root-base and copied for every check.
#
# That needs root (or sudo), debootstrap and the Debian mirror. Without
# them, or with --quick, the package is unpacked with dpkg -x and run from
# the unpacked tree instead; that proves the files and the conversions but
# not the dependencies, and the script says so.
#
# Usage: scripts/package.sh [--quick] [--no-check]
#   --quick      unpacked-tree check only
#   --no-check   build the package, check nothing
# Environment: TOVIRA_PACKAGE_BUILD_DIR, DEBIAN_MIRROR (default
# http://deb.debian.org/debian).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TOVIRA_PACKAGE_BUILD_DIR:-$root/build-package}"
mirror="${DEBIAN_MIRROR:-http://deb.debian.org/debian}"
mode=chroot
for arg in "$@"; do
  case "$arg" in
    --quick) mode=unpacked ;;
    --no-check) mode=none ;;
    *) echo "usage: scripts/package.sh [--quick] [--no-check]" >&2; exit 2 ;;
  esac
done

say() { printf '\n== %s\n' "$*"; }

# --- Build ----------------------------------------------------------------
say "Building the package in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
rm -f "$build"/tovira_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/tovira_*.deb)
deb="${debs[0]}"
[[ -f "$deb" ]] || { echo "cpack made no package" >&2; exit 1; }
dpkg-deb --field "$deb" Package Version Architecture Installed-Size Depends Recommends
echo "File: $deb ($(du -k "$deb" | cut -f1) KiB)"
[[ $mode == none ]] && exit 0

# --- Test files, made on this machine -------------------------------------
work="$(mktemp -d)"
target=""
proc_mounted=0
cleanup() {
  if [[ -n "$target" ]]; then
    if ((proc_mounted)) && ! $sudo umount "$target/proc"; then
      echo "left $target in place: its /proc is still mounted" >&2
    else
      $sudo rm -rf --one-file-system "$target"
    fi
  fi
  rm -rf "$work"
}
sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"
trap cleanup EXIT

mkdir -p "$work/in"
vips gaussnoise "$work/noise.v" 640 480 --mean 128 --sigma 40
vips cast "$work/noise.v" "$work/in/photo.png" uchar
ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440 \
  -t 1 -c:v libx264 -pix_fmt yuv420p -c:a aac "$work/in/clip.mp4"

# Runs the checks with $1 as the way to start a program of the package
# (a chroot, or the unpacked tree) and $2 as the folder of test files as
# that program sees it.
check_conversions() {
  local runner="$1" files="$2" version
  version="$($runner tovira-cli --version | head -1)"
  echo "$version"
  [[ "$version" == "tovira-cli $(dpkg-deb --field "$deb" Version | cut -d- -f1)" ]] ||
    { echo "unexpected version: $version" >&2; exit 1; }
  $runner tovira-cli --lang en --quiet --output-dir "$files/out" image --max-pixel 320 "$files/photo.png"
  $runner tovira-cli --lang en --quiet --output-dir "$files/out" image --format heic "$files/photo.png"
  $runner tovira-cli --lang en --quiet --output-dir "$files/out" pdf merge "$files/photo.png" "$files/out/photo.jpg"
  # Compressing reads the filter file from the installed tree.
  $runner tovira-cli --lang en --quiet --output-dir "$files/out" pdf compress "$files/out/Merged.pdf"
  $runner tovira-cli --lang en --quiet --output-dir "$files/out" video --quality 540p "$files/clip.mp4"
}

expect_outputs() {
  local out="$1"
  for f in photo.jpg photo.heic Merged.pdf "clip - compressed.mp4"; do
    [[ -s "$out/$f" ]] || { echo "missing output: $f" >&2; exit 1; }
  done
  # "Máy không có bộ lọc nén PDF" would mean the filter file was not found.
  echo "outputs: $(cd "$out" && printf '%s; ' *)"
}

if [[ $mode == chroot ]] && ! command -v debootstrap >/dev/null; then
  echo "debootstrap is not installed (apt-get install debootstrap): checking the unpacked tree only" >&2
  mode=unpacked
fi
if [[ $mode == chroot && -n "$sudo" ]] && ! sudo -n true 2>/dev/null; then
  echo "no root and no sudo: checking the unpacked tree only" >&2
  mode=unpacked
fi

if [[ $mode == chroot ]]; then
  # --- Clean Debian 12 root ----------------------------------------------
  base="$build/clean-root-base"
  if [[ ! -x "$base/usr/bin/apt-get" ]]; then
    say "Making a minimal Debian 12 root with debootstrap (once; kept in $base)"
    $sudo rm -rf "$base"
    $sudo debootstrap --variant=minbase bookworm "$base" "$mirror" >/dev/null
    printf '%s\n' "deb $mirror bookworm main" "deb $mirror bookworm-updates main" \
      "deb http://deb.debian.org/debian-security bookworm-security main" |
      $sudo tee "$base/etc/apt/sources.list" >/dev/null
    $sudo chroot "$base" apt-get update -qq
  fi
  target="$(mktemp -d "$build/clean-root.XXXXXX")"
  $sudo cp -a "$base/." "$target/"
  # Qt finds its own program through /proc/self/exe.
  if $sudo mount -t proc proc "$target/proc" 2>/dev/null; then proc_mounted=1; fi

  say "Installing $(basename "$deb") with apt in the clean root"
  $sudo cp "$deb" "$target/tmp/"
  $sudo chroot "$target" apt-get update -qq
  $sudo chroot "$target" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq "/tmp/$(basename "$deb")" >"$work/apt.log" 2>&1 ||
    { tail -30 "$work/apt.log" >&2; exit 1; }
  grep -E '^(Setting up|Unpacking) tovira' "$work/apt.log" || true
  echo "$(grep -c '^Setting up' "$work/apt.log") packages set up"
  # The downloaded dependencies go back into the base root's apt cache, so
  # the next check installs without downloading them again.
  $sudo find "$target/var/cache/apt/archives" -maxdepth 1 -name '*.deb' \
    -exec cp -n -t "$base/var/cache/apt/archives/" {} +

  say "Libraries of the installed programs"
  programs=(/usr/bin/tovira /usr/bin/tovira-cli)
  [[ -e "$target/usr/libexec/tovira/tovira-worker" ]] && programs+=(/usr/libexec/tovira/tovira-worker)
  for p in "${programs[@]}"; do
    if $sudo chroot "$target" ldd "$p" | grep 'not found'; then
      echo "$p misses libraries in a clean root" >&2
      exit 1
    fi
    echo "$p: every library found"
  done
  $sudo chroot "$target" dpkg -L tovira | grep -E '\.(desktop|xml|svg|gz|ini)$'
  # The window starts and stays up (offscreen: there is no display here);
  # a missing plugin or library would end it at once.
  status=0
  $sudo chroot "$target" env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR= HOME=/root \
    timeout 5 tovira >"$work/window.log" 2>&1 || status=$?
  if ((status != 124)); then
    cat "$work/window.log" >&2
    echo "the window ended by itself (status $status)" >&2
    exit 1
  fi
  echo "/usr/bin/tovira: the window starts"

  say "Conversions in the clean root"
  $sudo mkdir -p "$target/tmp/files/out"
  $sudo cp "$work/in/"* "$target/tmp/files/"
  check_conversions "$sudo chroot $target" /tmp/files
  expect_outputs "$target/tmp/files/out"
else
  # --- Unpacked tree ------------------------------------------------------
  say "Unpacking $(basename "$deb") with dpkg -x (dependencies not checked)"
  dpkg -x "$deb" "$work/root"
  mkdir -p "$work/in/out"
  # The programs look for their worker under /usr/libexec; here it is in
  # the unpacked tree.
  run_unpacked() {
    local program="$1"
    shift
    TOVIRA_WORKER="$work/root/usr/libexec/tovira/tovira-worker" "$work/root/usr/bin/$program" "$@"
  }
  check_conversions run_unpacked "$work/in"
  expect_outputs "$work/in/out"
fi
say "Package OK: $deb"
