#!/usr/bin/env bash
# Build every release artefact into dist/ and list their SHA-256 sums in dist/SHA256SUMS:
#   the Debian packages (cpack in the release build), the source tarball dotwright-<version>.tar.gz
#   (git archive of HEAD), and the Windows setup and zip when the Windows build makes them.
#
#   scripts/release.sh [--no-windows] [--debian-only] [--build-dir DIR] [--dist DIR]
#     --no-windows     leave out the Windows build
#     --debian-only    only the Debian packages, from the release build folder as it is (not configured or
#                      built again), and their sums
#     --build-dir DIR  the release build folder (default build/release, made with the preset release)
#     --dist DIR       where the artefacts go (default dist)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)

windows=1 debian_only=0 build_dir="" dist=""
usage() { sed -n '2,11s/^# \{0,1\}//p' "$0"; }
fail() { echo "release: $*" >&2; exit 1; }
while (($#)); do
  case "$1" in
    --no-windows) windows=0 ;;
    --debian-only) debian_only=1 windows=0 ;;
    --build-dir) (($# > 1)) || fail "--build-dir needs a folder"; build_dir=$2; shift ;;
    --dist) (($# > 1)) || fail "--dist needs a folder"; dist=$2; shift ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; fail "unknown argument: $1" ;;
  esac
  shift
done
build_dir=$(realpath -m "${build_dir:-$source_dir/build/release}")
dist=$(realpath -m "${dist:-$source_dir/dist}")
jobs=$(nproc)
export POCL_CACHE_DIR="${POCL_CACHE_DIR:-$source_dir/build/pocl-cache}"

if ((!debian_only)); then
  [[ $build_dir == "$source_dir/build/release" ]] || fail "--build-dir is for --debian-only (a full release builds the presets)"
  (cd "$source_dir" && cmake --preset release >/dev/null && cmake --build --preset release -j "$jobs")
fi
[[ -f $build_dir/CPackConfig.cmake ]] || fail "$build_dir: no release build folder (CPackConfig.cmake missing); run cmake --preset release"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
[[ -n $version ]] || fail "$build_dir/CMakeCache.txt names no project version"

mkdir -p "$dist"
# Only this release's files: artefacts of an earlier one are removed, anything else in the folder stays.
rm -f "$dist"/*.deb "$dist"/dotwright-*.tar.gz "$dist"/Dotwright-*-setup.exe "$dist"/Dotwright-*-windows.zip \
      "$dist/SHA256SUMS"
made=()

# The Debian packages, one per component.
packages=$build_dir/packages
rm -rf "$packages"
cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$packages" >"$build_dir/cpack.log" 2>&1 ||
  { cat "$build_dir/cpack.log" >&2; fail "cpack could not make the Debian packages (log: $build_dir/cpack.log)"; }
shopt -s nullglob
debs=("$packages"/*.deb)
((${#debs[@]})) || fail "cpack made no .deb in $packages (log: $build_dir/cpack.log)"
for deb in "${debs[@]}"; do
  cp "$deb" "$dist/"
  made+=("$(basename "$deb")")
done

if ((!debian_only)); then
  tarball=dotwright-$version.tar.gz
  if [[ -n $(git -C "$source_dir" status --porcelain --untracked-files=no) ]]; then
    echo "release: note: the working tree has changes that are not committed; $tarball holds HEAD only" >&2
  fi
  git -C "$source_dir" archive --format=tar.gz --prefix="dotwright-$version/" -o "$dist/$tarball" HEAD
  made+=("$tarball")
fi

if ((windows)); then
  (cd "$source_dir" && cmake --preset windows >/dev/null && cmake --build --preset windows -j "$jobs")
  targets=$(cmake --build "$source_dir/build/windows" --target help 2>/dev/null || true)
  for pair in "windows_setup:Dotwright-$version-setup.exe" "windows_zip:Dotwright-$version-windows.zip"; do
    target=${pair%%:*} file=${pair#*:}
    if ! grep -q "^$target:" <<<"$targets"; then
      echo "release: skipped $file: the Windows build has no target $target" >&2
      continue
    fi
    cmake --build "$source_dir/build/windows" --target "$target" -j "$jobs"
    found=$(find "$source_dir/build/windows" -name "$file" -print -quit)
    [[ -n $found ]] || fail "target $target made no $file under $source_dir/build/windows"
    cp "$found" "$dist/"
    made+=("$file")
  done
else
  echo "release: the Windows setup and zip are skipped (--no-windows or --debian-only)" >&2
fi

(cd "$dist" && sha256sum "${made[@]}" >SHA256SUMS)
echo "release $version in $dist:"
printf '  %s\n' "${made[@]}" SHA256SUMS
