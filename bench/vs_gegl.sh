#!/usr/bin/env bash
# Whole-process comparison with GEGL's newsprint operation (Debian's `gegl` command, an open peer):
# the same 1920 x 1080 photograph and cell size, PNG in and PNG out, in paired, alternating runs.
#   bench/vs_gegl.sh [RUNS] [IMAGE]     (from the repository root, after a release build)
# Prints, per frame, the median wall and processor (user + system) seconds of each side and the ratio
# gegl / dotwright (above 1: dotwright is faster). DW_CPU_PATH=reference times the per-pixel path.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/bench_common.sh
source bench/bench_common.sh
runs="${1:-5}"
image="${2:-examples/coffee.png}"
dotwright="${DOTWRIGHT:-build/release/cli/dotwright}"
command -v gegl >/dev/null || { echo "vs_gegl.sh: gegl is not installed (apt-get install gegl)" >&2; exit 1; }
[ -x "$dotwright" ] || { echo "vs_gegl.sh: $dotwright not built" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "vs_gegl.sh: ffmpeg is not installed (apt-get install ffmpeg)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ffmpeg -v error -i "$image" -vf "scale=1920:1080:force_original_aspect_ratio=increase,crop=1920:1080" \
  -pix_fmt rgb24 "$work/in.png"

# One timed run: wall, user + system seconds, to the millisecond (bash's own timer: GNU time's wall
# clock counts hundredths, too coarse for a frame of a tenth of a second).
timed() {
  local TIMEFORMAT='%3R %3U %3S' t
  t=$( { time "$@" >/dev/null 2>"$work/err" ; } 2>&1 ) || { cat "$work/err" >&2; exit 1; }
  echo "$t" | awk '{ printf "%s %.3f\n", $1, $2 + $3 }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# frame NAME "dotwright settings..." "newsprint properties"
frame() {
  local name="$1" sets="$2" props="$3"
  local dw_args=()
  IFS=';' read -ra parts <<<"$sets"
  for p in "${parts[@]}"; do [ -n "$p" ] && dw_args+=(--set "$p"); done
  : >"$work/dw" ; : >"$work/gg"
  for ((i = 0; i < runs; i++)); do
    timed "$dotwright" render "$work/in.png" -o "$work/dw.png" -q "${dw_args[@]}" >>"$work/dw"
    # shellcheck disable=SC2086
    timed gegl "$work/in.png" -o "$work/gg.png" -- newsprint $props >>"$work/gg"
  done
  local dw_wall dw_cpu gg_wall gg_cpu
  dw_wall=$(cut -d' ' -f1 "$work/dw" | median); dw_cpu=$(cut -d' ' -f2 "$work/dw" | median)
  gg_wall=$(cut -d' ' -f1 "$work/gg" | median); gg_cpu=$(cut -d' ' -f2 "$work/gg" | median)
  printf '| %s | %s / %s | %s / %s | %.2f× | %.2f× |\n' "$name" "$dw_wall" "$dw_cpu" "$gg_wall" "$gg_cpu" \
    "$(echo "$gg_wall / $dw_wall" | bc -l)" "$(echo "$gg_cpu / $dw_cpu" | bc -l)"
}

echo "runs: $runs, image: $image scaled to 1920x1080, render pass: $(render_pass), load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "| Frame | dotwright wall / cpu s | gegl wall / cpu s | speed vs gegl (wall) | (cpu) |"
echo "|---|---|---|---|---|"
frame "CMYK Process dots" "Color Preset=CMYK Process;Size=12" "color-model=cmyk period=12"
frame "Single ink (defaults) vs black-on-white" "Size=12" "color-model=black-on-white period=12"
frame "Crosshatch CMYK" "Color Preset=CMYK Process;Pattern=Crosshatch;Size=12" "color-model=cmyk period=12"
frame "Grain CMYK" "Color Preset=CMYK Process;Pattern=Grain;Size=12" "color-model=cmyk period=12"
frame "Pebbles CMYK" "Color Preset=CMYK Process;Pattern=Pebbles;Size=12" "color-model=cmyk period=12"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
