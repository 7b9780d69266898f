#!/usr/bin/env bash
# Peak memory of one large render: the photograph scaled to 8000 x 6000, "Color Preset" CMYK Process,
# "Size" 12, PNG in and out, measured as the process's largest resident set (GNU time).
#   bench/peak_memory.sh [WIDTHxHEIGHT] [IMAGE]      (from the repository root, after a release build)
set -euo pipefail
cd "$(dirname "$0")/.."
size="${1:-8000x6000}"
image="${2:-examples/coffee.png}"
dotwright="${DOTWRIGHT:-build/release/cli/dotwright}"
[ -x "$dotwright" ] || { echo "peak_memory.sh: $dotwright not built" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "peak_memory.sh: ffmpeg is not installed (apt-get install ffmpeg)" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
w="${size%x*}"; h="${size#*x}"
ffmpeg -v error -i "$image" -vf "scale=$w:$h" -pix_fmt rgb24 "$work/in.png"
/usr/bin/time -f '%M %e %U %S' -o "$work/t" "$dotwright" render "$work/in.png" -o "$work/out.png" -q \
  --set "Color Preset=CMYK Process" --set "Size=12"
read -r kb wall user sys <"$work/t"
awk -v kb="$kb" -v w="$w" -v h="$h" -v wall="$wall" -v cpu="$(echo "$user + $sys" | bc -l)" 'BEGIN {
  printf "%sx%s CMYK: peak %.0f MB (%.1f bytes a pixel), %s s wall, %.2f s processor\n",
         w, h, kb * 1024 / 1e6, kb * 1024 / (w * h), wall, cpu }'
