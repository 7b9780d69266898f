#!/usr/bin/env bash
# Frames per second of a 1920 x 1080 clip through ffmpeg with the frei0r module (dotwright.so), against the
# same ffmpeg command without the effect (reading the clip and the null output alone).
#   bench/frei0r_fps.sh [FRAMES] [SETTINGS]     (from the repository root, after a release build)
#   bench/frei0r_fps.sh [FRAMES] table          the five frames of the table in bench/README.md
# The clip is examples/coffee.png scaled to cover 1920 x 1080, stored once as raw RGBA and read over and
# over at 24 frames per second (reading it costs next to nothing); every frame adds a drift of 40 px/s so
# that each one differs. Prints wall and processor seconds and frames per second.
# Environment:
#   FREI0R_DIR   folder of dotwright.so (default: this build's); several folders separated by ':' are run
#                one after the other for every row, ROUNDS times, so that builds are compared under the
#                same load. dotwright.so renders with the effect module installed beside it, as in an
#                install: for FREI0R_DIR=/x/frei0r-1 that is /x/dotwright/Dotwright.so, and without one
#                there the build's own. To compare renderers, copy both modules so:
#                old/frei0r-1/dotwright.so and old/dotwright/Dotwright.so. The effect module each folder
#                uses is printed first.
#   ROUNDS       how many times each row runs per folder (default 1)
#   DW_CPU_PATH  the render pass the effect runs (auto, x86-64-v3, ...); printed with the figures
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/bench_common.sh
source bench/bench_common.sh
frames="${1:-48}"
settings="${2:-Size=12}"
rounds="${ROUNDS:-1}"
IFS=':' read -r -a module_dirs <<<"${FREI0R_DIR:-build/release/frei0r/module}"
command -v ffmpeg >/dev/null || { echo "frei0r_fps.sh: ffmpeg is not installed (apt-get install ffmpeg)" >&2; exit 1; }
for dir in "${module_dirs[@]}"; do
  [ -f "$dir/dotwright.so" ] || { echo "frei0r_fps.sh: $dir/dotwright.so not built" >&2; exit 1; }
done
[[ "$frames" =~ ^[1-9][0-9]*$ ]] || { echo "frei0r_fps.sh: FRAMES must be a positive whole number, got \"$frames\"" >&2; exit 1; }
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || { echo "frei0r_fps.sh: ROUNDS must be a positive whole number, got \"$rounds\"" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
make_clip "$work/in.rgba"

# run LABEL MODULE_DIR FILTER: one ffmpeg pass over the clip, timed by the shell (wall, user + system seconds).
run() {
  local label="$1" dir="$2" filter="$3" t
  TIMEFORMAT='%R %U %S'
  t=$( { time FREI0R_PATH="$dir" ffmpeg -v error -stream_loop -1 -f rawvideo -pix_fmt rgba -s 1920x1080 \
           -framerate 24 -i "$work/in.rgba" -frames:v "$frames" -vf "$filter" -f null - 2>"$work/err" ; } 2>&1 ) \
    || { cat "$work/err" >&2; exit 1; }
  if [ -s "$work/err" ]; then cat "$work/err" >&2; exit 1; fi
  echo "$t" | awk -v label="$label" -v n="$frames" \
    '{ printf "%-44s  %4d frames  wall %7.2f s  cpu %7.2f s  %6.2f frames/s  %6.3f cpu s/frame\n",
              label, n, $1, $2 + $3, n / $1, ($2 + $3) / n }'
}

if [ "$settings" = table ]; then
  rows=("Size=12;Color Preset=CMYK Process"
        "Size=12"
        "Pattern=Grain;Color Preset=CMYK Process"
        "Pattern=Pebbles;Color Preset=CMYK Process"
        "Pattern=Crosshatch;Color Preset=CMYK Process")
else
  rows=("$settings")
fi

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), render pass (DW_CPU_PATH): $(render_pass)"
for dir in "${module_dirs[@]}"; do
  if [ -f "$dir/../dotwright/Dotwright.so" ]; then
    echo "$dir: effect module $(cd "$dir/../dotwright" && pwd)/Dotwright.so"
  else
    echo "$dir: effect module of this build (none in $dir/../dotwright/)"
  fi
done
run "ffmpeg alone" "${module_dirs[0]}" "format=rgba"
for row in "${rows[@]}"; do
  for ((round = 0; round < rounds; ++round)); do
    for dir in "${module_dirs[@]}"; do
      label="$row"
      [ "${#module_dirs[@]}" -gt 1 ] && label="$dir: $row"
      run "$label" "$dir" "frei0r=filter_name=dotwright:filter_params='$row;Drift X (px/sec)=40'"
    done
  done
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
