# Sourced by the benchmark scripts (from the repository root).

# cpu_variant prints the render-pass variant that DW_CPU_PATH=auto picks here, the best the processor
# runs, by the same features the effect asks the processor for.
cpu_variant() {
  local f
  f=" $(grep -m1 '^flags' /proc/cpuinfo | cut -d: -f2) "
  has() { for x in "$@"; do [[ "$f" == *" $x "* ]] || return 1; done; }
  if has avx512f avx512bw avx512vl avx512dq avx2 bmi2; then echo x86-64-v4
  elif has avx2 fma bmi2; then echo x86-64-v3
  elif has sse4_2 popcnt; then echo x86-64-v2
  else echo x86-64; fi
}
# The render pass a run uses: DW_CPU_PATH as set, or "auto = <variant>".
render_pass() {
  local path="${DW_CPU_PATH:-auto}"
  [ "$path" = auto ] && path="auto = $(cpu_variant)"
  echo "$path"
}

# make_clip FILE: the frei0r benchmarks' clip, examples/coffee.png scaled to cover 1920 x 1080, as one raw
# RGBA frame (the scripts read it over and over).
make_clip() {
  ffmpeg -v error -i examples/coffee.png \
    -vf "scale=1920:1080:force_original_aspect_ratio=increase,crop=1920:1080,format=rgba" \
    -f rawvideo -pix_fmt rgba "$1"
}
