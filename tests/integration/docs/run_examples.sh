#!/usr/bin/env bash
# Runs every shell example of the documentation as written: each ```sh block of the given Markdown files,
# in a scratch folder that holds the files the examples name (photo.png, clip.mp4, masks.json, the
# examples/ folder, ...), with `dotwright` on the PATH. A block preceded by the line
#   <!-- not run by the docs test: REASON -->
# is left out (building, installing, serving until stopped); the reason is printed. Install locations
# of the docs are mapped to the build tree (the table below), so the examples run without installing.
#   run_examples.sh BUILD_DIR SOURCE_DIR FILE.md...
set -uo pipefail
build=$(realpath "$1") source=$(realpath "$2")
shift 2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/dw-docs.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# What the examples read, small so that the whole run takes seconds per block.
fixtures=$scratch/fixtures
mkdir -p "$fixtures/bin"
ln -s "$build/cli/dotwright" "$fixtures/bin/dotwright"
cp -r "$source/examples" "$fixtures/examples"
rm -rf "$fixtures/examples/out" && mkdir -p "$fixtures/examples/out"
(
  cd "$fixtures" || exit 1
  ffmpeg -v error -i examples/coffee.png -vf scale=320:-2 photo.png &&
  ffmpeg -v error -i photo.png photo.jpg && ffmpeg -v error -i photo.png photo.webp &&
  cp photo.jpg other.jpg && cp photo.jpg mine.jpg &&
  ffmpeg -v error -i photo.png -pix_fmt rgb48le scan.tif &&
  ffmpeg -v error -loop 1 -framerate 24 -i photo.png -frames:v 12 -pix_fmt yuv420p clip.mp4 &&
  cp examples/masks.json masks.json && mkdir -p out frames &&
  "$build/cli/dotwright" render -o 'frames/in.####.exr' --frames 1-120 --card-size 64x48 -q
) || { echo "could not make the fixtures"; exit 1; }

# Install location in the docs -> where the build keeps the same file.
map=(
  "/usr/local/lib/frei0r-1=$build/frei0r/module"
  "\$PWD/build/release=$build"
)

failed=0 ran=0 skipped=0
for doc in "$@"; do
  name=${doc#"$source"/}
  start=0 skip="" block="" in_block=0 line_no=0 save=""
  envfile=$scratch/env && : > "$envfile"
  work=$scratch/run && rm -rf "$work" && cp -r "$fixtures" "$work"
  rm -rf "$scratch/files" && mkdir -p "$scratch/files"
  while IFS= read -r line || [[ -n $line ]]; do
    ((line_no++))
    if ((in_block)); then
      if [[ $line == '```'* ]]; then
        in_block=0
        if [[ -n $skip ]]; then
          echo "skipped $name:$start ($skip)"; ((skipped++))
        else
          for m in "${map[@]}"; do block=${block//"${m%%=*}"/"${m#*=}"}; done
          cp "$scratch"/files/* "$work"/ 2>/dev/null
          # The blocks of a page run one after another in one folder, and what a block exports holds for
          # the next ones, as in the reader's shell. GLib's warnings count as failures: gegl exits 0
          # after them.
          if out=$(cd "$work" && PATH="$work/bin:$PATH" timeout 300 bash -e -o pipefail -c \
                     'source "$1"; eval "$2"; export -p > "$1"' _ "$envfile" "$block" 2>&1) &&
             ! grep -q -e 'WARNING \*\*' -e 'CRITICAL \*\*' <<<"$out"; then
            echo "ran $name:$start"; ((ran++))
          else
            echo "FAILED $name:$start (status $?):"; printf '%s\n' "$block" | sed 's/^/    /'
            printf '%s\n' "$out" | tail -20 | sed 's/^/  > /'; ((failed++))
          fi
        fi
        skip=""
      else
        block+=$line$'\n'
      fi
      continue
    fi
    if [[ $line =~ ^\<!--\ not\ run\ by\ the\ docs\ test:\ (.*)\ --\>$ ]]; then
      skip=${BASH_REMATCH[1]}
    elif [[ $line =~ ^\<!--\ the\ docs\ test\ saves\ this\ as\ ([^ ]+)\ --\>$ ]]; then
      save=${BASH_REMATCH[1]}
    elif [[ $line == '```sh' ]]; then
      in_block=1 start=$line_no block=""
    elif [[ $line == '```'* ]]; then
      # another kind of block (output, JSON, XML): not run; saved as a file where the page says so
      : > "$scratch/files/${save:-.none}"
      while IFS= read -r line && [[ $line != '```'* ]]; do
        ((line_no++)); [[ -n $save ]] && printf '%s\n' "$line" >> "$scratch/files/$save"
      done
      ((line_no++)); skip="" save=""
    elif [[ -n $line ]]; then
      skip=""
    fi
  done < "$doc"
done
echo "$ran examples ran, $skipped left out, $failed failed"
((failed == 0 && ran > 0))
