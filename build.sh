#!/usr/bin/env bash
# ./build.sh run [folder]  installs what is missing, builds the program alone and starts it
#                          in folder (default: the current folder), its start directory
# ./build.sh test          installs what is missing, builds and runs the whole test suite
# ./build.sh build         installs what is missing and builds everything
# BUILD_DIR, BUILD_TYPE and CMAKE_ARGS choose another build (CI uses them for the
# sanitizer build).
set -euo pipefail

what=${1:-}
case "$what" in
  run)
    if [ $# -gt 2 ]; then
      echo "usage: ./build.sh run [folder]  (one folder at most; without one, the current folder)" >&2
      exit 2
    fi
    # The folder is taken relative to where the script was called from, before the cd below.
    start_dir=${2:-.}
    if [ ! -d "$start_dir" ]; then
      echo "No such folder: $start_dir (give a folder that exists, or none to start in the current folder)" >&2
      exit 2
    fi
    start_dir=$(cd "$start_dir" && pwd)
    if [ ! -w "$start_dir" ]; then
      echo "The folder $start_dir is not writable: the program keeps its results file and settings there." >&2
      exit 2
    fi
    ;;
  test|build) ;;
  *) echo "usage: ./build.sh run [folder] | test | build" >&2; exit 2 ;;
esac
cd "$(dirname "$0")"

# fonts-dejavu-extra: the condensed face the dialogs are drawn with; libopenblas-dev:
# the yardstick of the least-squares bench.
packages=(cmake ninja-build g++ qt6-base-dev libgtest-dev libgmock-dev libbenchmark-dev
          clang libclang-rt-14-dev fonts-dejavu-extra libopenblas-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

build_dir=${BUILD_DIR:-build}
# shellcheck disable=SC2086
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" ${CMAKE_ARGS:-} >/dev/null
if [ "$what" = run ]; then
  # Starting the program needs the program alone, not the tests and benchmarks.
  cmake --build "$build_dir" --target rivar
else
  cmake --build "$build_dir"
fi

case "$what" in
  run)
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
      echo "No display is available: start the program from a desktop session (DISPLAY or WAYLAND_DISPLAY must be set)."
      exit 1
    fi
    program=$(cd "$build_dir" && pwd)/rivar
    cd "$start_dir"
    echo "Starting rivar in $start_dir"
    exec "$program"
    ;;
  test)
    ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)"
    ;;
esac
