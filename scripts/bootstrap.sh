#!/usr/bin/env bash
# Set up a fresh Debian machine (as root), build, and run either the main job or the whole test suite.
#   scripts/bootstrap.sh main   install what is missing, build the release preset, render the showcase
#   scripts/bootstrap.sh test   install what is missing, build the release, asan and windows presets, run every
#                               test (the Windows build's under Wine), run each fuzzer for a bounded time and
#                               the concurrency tests under ThreadSanitizer
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-main}"

packages=(build-essential cmake ninja-build pkg-config git
          libgtest-dev libgmock-dev googletest libbenchmark-dev
          libpng-dev libopenexr-dev nlohmann-json3-dev libcli11-dev
          libjpeg62-turbo-dev libtiff-dev libwebp-dev libisal-dev
          libfreetype-dev fonts-dejavu-core
          pocl-opencl-icd ocl-icd-opencl-dev opencl-headers clinfo
          g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 wine32:i386
          clang libclang-rt-14-dev nsis
          gegl libgegl-dev bc time
          ffmpeg melt frei0r-plugins-dev lintian
          libcpp-httplib-dev chromium)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Wine's 32-bit half (the Windows setup's test runs it on 32-bit Windows too) comes from i386 packages.
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The studio's browser tests run on Node.js; machines that have it keep their own (with its npm).
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends nodejs npm
fi

# nvcc is optional: without it the CUDA text is simply not embedded.
if [ -x /usr/local/cuda/bin/nvcc ]; then export PATH="/usr/local/cuda/bin:$PATH"; fi
jobs=$(nproc)
# PoCL caches compiled kernels; keep the cache with the build so a bare CI environment works too.
export POCL_CACHE_DIR="${POCL_CACHE_DIR:-$PWD/build/pocl-cache}"
mkdir -p "$POCL_CACHE_DIR"

build() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
}

case "$mode" in
  main)
    build release
    cmake --build --preset release --target main_job
    ;;
  test)
    # playwright-core for the studio's browser tests, exactly as the lock file says (it drives the system's
    # chromium; no browser is downloaded).
    (cd tests/browser && npm ci --no-audit --no-fund)
    build release
    ctest --preset release -j "$jobs"
    build asan
    ctest --preset asan -j "$jobs"
    build windows
    ctest --preset windows -j "$jobs"
    # Every fuzzer over a fresh copy of its seeds: each parser for 20 s, the planner for a minute. Any
    # finding fails the run and leaves its input in build/fuzz/. A fixed seed keeps the gate repeatable:
    # every run walks the same inputs (longer, randomly seeded runs are for developers: fuzz/README.md).
    build fuzz
    cmake --build --preset fuzz -j "$jobs" --target fuzzers
    for target in dw_png_fuzz dw_exr_fuzz dw_jpeg_fuzz dw_tiff_fuzz dw_webp_fuzz dw_project_fuzz dw_masks_fuzz \
                  dw_set_fuzz dw_frei0r_settings_fuzz dw_plan_fuzz; do
      seeds=fuzz/corpus seconds=60 timeout=60
      if [ "$target" != dw_plan_fuzz ]; then
        name=${target#dw_}
        seeds=fuzz/corpora/${name%_fuzz} seconds=20 timeout=10
      fi
      rm -rf "build/fuzz/corpus-$target"
      cp -r "$seeds" "build/fuzz/corpus-$target"
      build/fuzz/fuzz/$target -seed=1 -max_total_time=$seconds -rss_limit_mb=4096 -timeout=$timeout -verbosity=0 \
        -artifact_prefix=build/fuzz/ -print_final_stats=1 "build/fuzz/corpus-$target"
    done
    # ThreadSanitizer: the build preset makes only the test programs that hold tests labelled tsan.
    build tsan
    ctest --preset tsan -j "$jobs"
    ;;
  *)
    echo "usage: $0 main|test" >&2
    exit 2
    ;;
esac
