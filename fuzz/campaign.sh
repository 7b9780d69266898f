#!/usr/bin/env bash
# A fuzzing campaign outside CI: runs each fuzzer of the fuzz build for SECONDS over a working copy of its
# seeds and writes what it did (executions, coverage, features, corpus, findings) into fuzz/README.md.
#   fuzz/campaign.sh SECONDS [TARGET...]     every target when none is named
# The build folder is build/fuzz unless DW_FUZZ_BUILD names another; working corpora, logs and any
# finding stay in BUILD/campaign/TARGET/. A target's row in the README is replaced; other rows stay.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]] || [ "$1" -lt 1 ]; then
  echo "usage: $0 SECONDS [TARGET...]   (SECONDS: a whole number of seconds per target)" >&2
  exit 2
fi
seconds=$1
shift
build=${DW_FUZZ_BUILD:-build/fuzz}
all=(dw_png_fuzz dw_exr_fuzz dw_jpeg_fuzz dw_tiff_fuzz dw_webp_fuzz dw_project_fuzz dw_masks_fuzz dw_set_fuzz
     dw_frei0r_settings_fuzz dw_plan_fuzz)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all[@]}")

seeds_of() {
  case "$1" in
    dw_plan_fuzz) echo fuzz/corpus ;;
    *) local name=${1#dw_}; echo "fuzz/corpora/${name%_fuzz}" ;;
  esac
}

readme=fuzz/README.md
begin='<!-- campaign:begin -->'
end='<!-- campaign:end -->'
grep -qF "$begin" "$readme" && grep -qF "$end" "$readme" || {
  echo "$readme: the campaign table markers are missing" >&2
  exit 1
}

failed=0
for t in "${targets[@]}"; do
  exe="$build/fuzz/$t"
  seeds=$(seeds_of "$t")
  if [ ! -x "$exe" ]; then echo "$exe: not built (cmake --build $build --target $t)" >&2; exit 1; fi
  if [ ! -d "$seeds" ]; then echo "$seeds: no seed corpus for $t" >&2; exit 1; fi
  work="$build/campaign/$t"
  rm -rf "$work"
  mkdir -p "$work/corpus"
  cp "$seeds"/* "$work/corpus/"
  log="$work/log.txt"
  echo "$t: $seconds s over $(ls "$work/corpus" | wc -l) seeds, log in $log"
  status=0
  timeout=10
  [ "$t" = dw_plan_fuzz ] && timeout=60
  "$exe" -max_total_time="$seconds" -rss_limit_mb=4096 -timeout=$timeout -print_final_stats=1 \
    -artifact_prefix="$work/" "$work/corpus" >"$log" 2>&1 || status=$?
  runs=$(awk '/^stat::number_of_executed_units:/ {print $2}' "$log" | tail -1)
  secs=$(awk '/^stat::average_exec_per_sec:/ {print $2}' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corpus=$(sed -n 's/.* corp: \([0-9]*\/[0-9A-Za-z]*\).*/\1/p' <<<"$last")
  findings=$(find "$work" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
             -o -name 'oom-*' -o -name 'slow-unit-*' \) | wc -l)
  [ "$status" -ne 0 ] && [ "$findings" -eq 0 ] && findings="exit $status"
  [ "$findings" != 0 ] && failed=1
  row="| \`$t\` | $seconds | ${runs:-?} | ${secs:-?} | ${cov:-?} | ${ft:-?} | ${corpus:-?} | $findings | $(date -u +%Y-%m-%d) |"
  echo "$row"
  # The table between the markers is written again: the target's row replaced or added, others kept.
  awk -v t="| \`$t\` |" -v row="$row" -v b="$begin" -v e="$end" '
    $0 == b { print; inside = 1; next }
    inside && index($0, "| `") == 1 { if (index($0, t) == 1) { print row; done = 1 } else print; next }
    inside && $0 == e { if (!done) print row; print ""; print; inside = 0; next }
    inside && $0 == "" { next }
    { print }' "$readme" >"$readme.tmp"
  mv "$readme.tmp" "$readme"
done
exit $failed
