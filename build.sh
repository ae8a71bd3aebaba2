#!/usr/bin/env bash
# ./build.sh run   installs what is missing, builds and starts the program
# ./build.sh test  installs what is missing, builds and runs the whole test suite
# BUILD_DIR, BUILD_TYPE and CMAKE_ARGS choose another build (CI uses them for the
# sanitizer build).
set -euo pipefail
cd "$(dirname "$0")"

what=${1:-}
case "$what" in
  run|test|build) ;;
  *) echo "usage: ./build.sh run|test|build" >&2; exit 2 ;;
esac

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
cmake --build "$build_dir"

case "$what" in
  run)
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
      echo "No display is available: start the program from a desktop session (DISPLAY or WAYLAND_DISPLAY must be set)."
      exit 1
    fi
    exec "$build_dir/rivar"
    ;;
  test)
    ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)"
    ;;
esac
