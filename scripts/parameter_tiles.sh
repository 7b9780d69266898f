#!/usr/bin/env bash
# Renders the pictures of docs/parameters.md: one small tile for every picture the document shows, each
# with the setting its alt text names ("Pattern=Spiral"), over examples/coffee.png at a quarter of its
# size. The document is what `dotwright params --markdown` prints, so a new pattern or shape gets its
# tile on the next run.
#
#   scripts/parameter_tiles.sh path/to/dotwright [OUTPUT_FOLDER]     (default: docs/images)
#
# The build target docs_images runs it with the built program.
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 ]]; then
    echo "usage: $0 DOTWRIGHT [OUTPUT_FOLDER]" >&2
    exit 2
fi
exe=$1
root=$(cd "$(dirname "$0")/.." && pwd)
out=${2:-$root/docs/images}
mkdir -p "$out"

refs=$("$exe" params --markdown | grep -o '!\[[^]]*\](images/[^)]*\.png)')
count=0
while IFS= read -r ref; do
    setting=${ref#'!['}
    setting=${setting%%']('*}
    file=${ref##*'(images/'}
    file=${file%')'}
    # Settings that show the control well at this size: about ten pixels a cell for the patterns, a
    # plain grid of larger, separate elements for the shapes.
    case ${setting%%=*} in
        "Element Shape") look=(--set "Pattern=Grid" --set "Size=72" --set "Max Ink=45") ;;
        *) look=(--set "Size=40") ;;
    esac
    "$exe" render "$root/examples/coffee.png" --downsample 4 --no-metadata -q "${look[@]}" \
        --set "$setting" -o "$out/$file"
    count=$((count + 1))
done <<<"$refs"
echo "wrote $count pictures into $out"
