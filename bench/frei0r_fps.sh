#!/usr/bin/env bash
# Frames per second of a 1920 x 1080 clip through ffmpeg with the frei0r module (dotwright.so), against the
# same ffmpeg command without the effect (decoding, conversion and the null output alone).
#   bench/frei0r_fps.sh [FRAMES] [SETTINGS]     (from the repository root, after a release build)
# The clip is examples/coffee.png scaled to cover 1920 x 1080, repeated at 24 frames per second; the default
# settings add a drift so that every frame differs. Prints wall and processor seconds and frames per second.
set -euo pipefail
cd "$(dirname "$0")/.."
frames="${1:-48}"
settings="${2:-Size=12;Drift X (px/sec)=40}"
module_dir="${FREI0R_DIR:-build/release/frei0r/module}"
command -v ffmpeg >/dev/null || { echo "frei0r_fps.sh: ffmpeg is not installed (apt-get install ffmpeg)" >&2; exit 1; }
[ -f "$module_dir/dotwright.so" ] || { echo "frei0r_fps.sh: $module_dir/dotwright.so not built" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ffmpeg -v error -i examples/coffee.png \
  -vf "scale=1920:1080:force_original_aspect_ratio=increase,crop=1920:1080,format=rgba" "$work/in.png"

# run LABEL FILTER: one ffmpeg pass over the clip, timed by the shell (wall, user + system seconds).
run() {
  local label="$1" filter="$2" t
  TIMEFORMAT='%R %U %S'
  t=$( { time FREI0R_PATH="$module_dir" ffmpeg -v error -loop 1 -framerate 24 -i "$work/in.png" \
           -frames:v "$frames" -vf "$filter" -f null - 2>"$work/err" ; } 2>&1 ) \
    || { cat "$work/err" >&2; exit 1; }
  if [ -s "$work/err" ]; then cat "$work/err" >&2; exit 1; fi
  echo "$t" | awk -v label="$label" -v n="$frames" \
    '{ printf "%-10s %4d frames  wall %7.2f s  cpu %7.2f s  %6.2f frames/s  %6.3f cpu s/frame\n",
              label, n, $1, $2 + $3, n / $1, ($2 + $3) / n }'
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), settings: $settings"
run "ffmpeg" "format=rgba"
run "dotwright" "frei0r=filter_name=dotwright:filter_params='$settings'"
