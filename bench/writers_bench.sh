#!/usr/bin/env bash
# Times the JPEG and Group 4 TIFF writers on an A4 300 dpi page beside cjpeg
# and tiffcp (the same libjpeg and libtiff) on the same pixels, in one run.
# Usage: bench/writers_bench.sh [build folder, default build-writers-bench]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-writers-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMERVANE_BENCH=ON -DMERVANE_TESTS=OFF >/dev/null
cmake --build "$build" --target writers_bench -j"$(nproc)" >/dev/null
bench=$build/bin/writers_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bench" page "$work/page.ppm"
"$bench" bw "$work/page.ppm" "$work/page.pbm"
# An uncompressed TIFF of the same black-and-white pixels for tiffcp to encode.
/usr/bin/convert-im6.q16 "$work/page.pbm" -compress None "$work/page_none.tif"

runs=(--warmup 3 --min-runs 20)
if command -v hyperfine >/dev/null; then
  hyperfine "${runs[@]}" --export-markdown "$work/jpeg.md" \
    -n "cjpeg -quality 85" "/usr/bin/cjpeg -quality 85 -outfile $work/cjpeg.jpg $work/page.ppm" \
    -n "TJpegGraphic quality 85" "$bench jpeg $work/page.ppm $work/ours.jpg"
  hyperfine "${runs[@]}" --export-markdown "$work/g4.md" \
    -n "tiffcp -c g4" "/usr/bin/tiffcp -c g4 $work/page_none.tif $work/tiffcp.tif" \
    -n "TTiffGraphic Group 4" "$bench g4 $work/page.pbm $work/ours.tif"
  cat "$work/jpeg.md" "$work/g4.md"
else
  for command in "/usr/bin/cjpeg -quality 85 -outfile $work/cjpeg.jpg $work/page.ppm" \
                 "$bench jpeg $work/page.ppm $work/ours.jpg" \
                 "/usr/bin/tiffcp -c g4 $work/page_none.tif $work/tiffcp.tif" \
                 "$bench g4 $work/page.pbm $work/ours.tif"; do
    echo "$command"
    for _ in 1 2 3 4 5; do /usr/bin/time -f "  %e s" $command; done
  done
fi
# The encode alone, in one process each: the writer against cjpeg's own loop
# (libjpeg onto a FILE from rows in memory) on the same pixels, in turns.
for _ in 1 2 3; do
  "$bench" cjpeg-loop "$work/page.ppm" "$work/loop.jpg" 40
  "$bench" jpeg "$work/page.ppm" "$work/ours.jpg" 40
done
"$bench" g4 "$work/page.pbm" "$work/ours.tif" 40
cmp "$work/loop.jpg" "$work/ours.jpg" && echo "TJpegGraphic and cjpeg's loop wrote the same bytes"
ls -l "$work"/*.jpg "$work"/*.tif
