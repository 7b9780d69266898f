#!/usr/bin/env bash
# The GEGL operation dotwright:halftone against GEGL's own newsprint inside one run of Debian's gegl
# command: one graph renders the same 1920 x 1080 image through both operations at the same cell size and
# composites the two, and GEGL's own profile (GEGL_DEBUG_TIME) splits the run's processing time between
# the operations. Runs alternate which operation feeds the composite's auxiliary input.
#   bench/gegl_op_vs_newsprint.sh [RUNS] [IMAGE]     (from the repository root, after a release build)
# Prints, per frame, the median seconds of each operation, nanoseconds per pixel, and the ratio
# newsprint / dotwright (above 1: the Dotwright operation is faster).
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-5}"
image="${2:-examples/coffee.png}"
op_dir="${DW_GEGL_OP_DIR:-build/release/gegl}"
command -v gegl >/dev/null || { echo "gegl_op_vs_newsprint.sh: gegl is not installed (apt-get install gegl)" >&2; exit 1; }
[ -f "$op_dir/dotwright-gegl.so" ] || { echo "gegl_op_vs_newsprint.sh: $op_dir/dotwright-gegl.so not built" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "gegl_op_vs_newsprint.sh: ffmpeg is not installed (apt-get install ffmpeg)" >&2; exit 1; }
export GEGL_PATH="$PWD/$op_dir:$(pkg-config --variable=pluginsdir gegl-0.4)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ffmpeg -v error -i "$image" -vf "scale=1920:1080:force_original_aspect_ratio=increase,crop=1920:1080" \
  -pix_fmt rgb24 "$work/in.png"
pixels=$((1920 * 1080))

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# node OPERATION "name=value ..." — one XML node reading the image
node() {
  local params=""
  for p in $2; do params+="<param name='${p%%=*}'>${p#*=}</param>"; done
  echo "<node operation='$1'><params>$params</params></node>"
  echo "<node operation='gegl:load'><params><param name='path'>$work/in.png</param></params></node>"
}

# graph MAIN_OP MAIN_PROPS AUX_OP AUX_PROPS — over(main, aux): both operations render the whole image
graph() {
  echo "<?xml version='1.0' encoding='UTF-8'?><gegl>"
  echo "<node operation='gegl:over'>"
  node "$3" "$4"
  echo "</node>"
  node "$1" "$2"
  echo "</gegl>"
}

# One profiled run: seconds spent in dotwright:halftone and in gegl:newsprint.
profiled() {
  GEGL_DEBUG_TIME=1 gegl "$work/graph.xml" -o "$work/out.png" >"$work/profile" 2>&1 ||
    { cat "$work/profile" >&2; exit 1; }
  if grep -q "dotwright:halftone:" "$work/profile"; then
    grep "dotwright:halftone:" "$work/profile" >&2
    exit 1
  fi
  awk '
    /Total time:/ { total = $3 + 0 }
    $1 == "process" { process = $2 + 0 }
    $1 == "dotwright:halftone" { dw = $2 + 0 }
    $1 == "gegl:newsprint" { np = $2 + 0 }
    END { s = total * process / 100; printf "%.4f %.4f\n", s * dw / 100, s * np / 100 }' "$work/profile"
}

# frame NAME "dotwright properties" "newsprint properties"
frame() {
  : >"$work/times"
  for ((i = 0; i < runs; i++)); do
    if ((i % 2)); then graph dotwright:halftone "$2" gegl:newsprint "$3"; else graph gegl:newsprint "$3" dotwright:halftone "$2"; fi >"$work/graph.xml"
    profiled >>"$work/times"
  done
  local dw np
  dw=$(cut -d' ' -f1 "$work/times" | median)
  np=$(cut -d' ' -f2 "$work/times" | median)
  printf '| %s | %s s (%.0f ns/px) | %s s (%.0f ns/px) | %.2f× |\n' "$1" "$dw" "$(echo "$dw * 1000000000 / $pixels" | bc -l)" \
    "$np" "$(echo "$np * 1000000000 / $pixels" | bc -l)" "$(echo "$np / $dw" | bc -l)"
}

echo "runs: $runs, image: $image scaled to 1920x1080, load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "| Frame | dotwright:halftone | gegl:newsprint | newsprint / dotwright |"
echo "|---|---|---|---|"
frame "Single ink, cell 12" "size=12" "color-model=black-on-white period=12"
frame "CMYK, cell 12" "color-preset=cmyk-process size=12" "color-model=cmyk period=12"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
