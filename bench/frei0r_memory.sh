#!/usr/bin/env bash
# Resident memory of ffmpeg over a long clip through the frei0r module (dotwright.so): the clip of
# bench/frei0r_fps.sh (examples/coffee.png covering 1920 x 1080, raw RGBA, read over and over at 24 frames
# per second, a drift of 40 px/s so that every frame differs), its resident set (VmRSS) sampled about
# once a second together with the frame ffmpeg has reached.
#   bench/frei0r_memory.sh [FRAMES] [SETTINGS...]   (from the repository root, after a release build)
# Without SETTINGS: two runs, dots "Size=12" with one ink and "Size=12;Color Preset=CMYK Process".
# Prints every sample (seconds since the start, frame reached, VmRSS and VmHWM, the largest resident set
# so far, in MB) and a summary line per run: the first sample, the samples at 100, 500, 1000 frames and
# the last one, and the peak so far at the last sample.
# Environment:
#   FREI0R_DIR   folder of dotwright.so (default: this build's)
#   CPUS         cores ffmpeg is pinned to with taskset (default 8,9; empty: not pinned)
#   INTERVAL     seconds between samples (default 1)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/bench_common.sh
source bench/bench_common.sh
frames="${1:-2000}"
shift || true
if [ "$#" -gt 0 ]; then rows=("$@"); else rows=("Size=12" "Size=12;Color Preset=CMYK Process"); fi
dir="${FREI0R_DIR:-build/release/frei0r/module}"
cpus="${CPUS-8,9}"
interval="${INTERVAL:-1}"
command -v ffmpeg >/dev/null || { echo "frei0r_memory.sh: ffmpeg is not installed (apt-get install ffmpeg)" >&2; exit 1; }
[ -f "$dir/dotwright.so" ] || { echo "frei0r_memory.sh: $dir/dotwright.so not built" >&2; exit 1; }
[[ "$frames" =~ ^[1-9][0-9]*$ ]] || { echo "frei0r_memory.sh: FRAMES must be a positive whole number, got \"$frames\"" >&2; exit 1; }
[[ "$interval" =~ ^[0-9]*\.?[0-9]+$ ]] || { echo "frei0r_memory.sh: INTERVAL must be a number of seconds, got \"$interval\"" >&2; exit 1; }
pin=()
[ -n "$cpus" ] && pin=(taskset -c "$cpus")

work="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
make_clip "$work/in.rgba"

# The frame ffmpeg last reported in its progress file (0 before the first report).
frame_now() {
  local f
  f=$(grep -a '^frame=' "$work/progress" 2>/dev/null | tail -n 1 | cut -d= -f2) || true
  echo "${f:-0}"
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $frames frames, module $dir"
for row in "${rows[@]}"; do
  : >"$work/progress"
  : >"$work/samples"
  FREI0R_PATH="$dir" "${pin[@]}" ffmpeg -nostdin -v error -progress "$work/progress" -stats_period "$interval" \
    -stream_loop -1 -f rawvideo -pix_fmt rgba -s 1920x1080 -framerate 24 -i "$work/in.rgba" \
    -frames:v "$frames" -vf "frei0r=filter_name=dotwright:filter_params='$row;Drift X (px/sec)=40'" \
    -f null - 2>"$work/err" &
  pid=$!
  start=$(date +%s.%N)
  while [ -r "/proc/$pid/status" ]; do
    read -r kb hwm < <(awk '/^VmRSS:/ { r = $2 } /^VmHWM:/ { h = $2 } END { print r, h }' \
                          "/proc/$pid/status" 2>/dev/null) || true
    [ -n "$kb" ] || break
    # Samples count from ffmpeg's first progress report on (before it, the process is still starting).
    f=$(frame_now)
    [ "$f" -gt 0 ] && awk -v t="$(date +%s.%N)" -v s="$start" -v f="$f" -v kb="$kb" -v hwm="$hwm" \
      'BEGIN { printf "%7.1f %5d %7.1f %7.1f\n", t - s, f, kb * 1024 / 1e6, hwm * 1024 / 1e6 }' >>"$work/samples"
    sleep "$interval"
  done
  status=0
  wait "$pid" || status=$?
  pid=""
  if [ "$status" -ne 0 ] || [ -s "$work/err" ]; then cat "$work/err" >&2; exit 1; fi
  done_frames=$(frame_now)
  [ "$done_frames" -eq "$frames" ] || { echo "frei0r_memory.sh: ffmpeg stopped at frame $done_frames of $frames" >&2; exit 1; }
  echo "== $row"
  echo "seconds frame  RSS MB  peak MB"
  cat "$work/samples"
  awk -v row="$row" -v n="$frames" '
    { t[NR] = $1; f[NR] = $2; mb[NR] = $3; if ($4 > max) max = $4 }
    function at(frame,   i) { for (i = 1; i <= NR; ++i) if (f[i] >= frame) return sprintf("%.0f", mb[i]); return "-" }
    END {
      if (NR == 0) { print "no samples"; exit }
      printf "%s: first %.0f MB, frame 100 %s, 500 %s, 1000 %s, last (frame %d) %.0f MB, peak so far at the last sample (VmHWM) %.0f MB\n",
             row, mb[1], at(100), at(500), at(1000), f[NR], mb[NR], max
    }' "$work/samples"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
