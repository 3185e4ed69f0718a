#!/usr/bin/env bash
# Times the JPEG and Group 4 TIFF writers on an A4 300 dpi page beside cjpeg
# and tiffcp (the same libjpeg and libtiff) on the same pixels: whole processes
# in paired runs (bench/paired.py), then the encode alone in one process, in
# turns with cjpeg's own loop.
# Usage: bench/writers_bench.sh [build folder, default build-writers-bench]
source "$(dirname "$0")/lib.sh"
build=${1:-build-writers-bench}
bench_build "$build" writers_bench
bench=$build/bin/writers_bench
bench_work

"$bench" page "$work/page.ppm"
"$bench" bw "$work/page.ppm" "$work/page.pbm"
# An uncompressed TIFF of the same black-and-white pixels for tiffcp to encode.
/usr/bin/convert "$work/page.pbm" -compress None "$work/page_none.tif"

bench_machine
paired --name "\`writers_bench jpeg page.ppm\` (\`TJpegGraphic\`, quality 85)" \
  "$bench jpeg $work/page.ppm $work/ours.jpg" \
  --name "\`cjpeg -quality 85 page.ppm\`" "/usr/bin/cjpeg -quality 85 -outfile $work/cjpeg.jpg $work/page.ppm"
paired --name "\`writers_bench g4 page.pbm\` (\`TTiffGraphic\`, Group 4)" "$bench g4 $work/page.pbm $work/ours.tif" \
  --name "\`tiffcp -c g4 page_none.tif\`" "/usr/bin/tiffcp -c g4 $work/page_none.tif $work/tiffcp.tif"
# The encode alone, in one process each: the writer against cjpeg's own loop
# (libjpeg onto a FILE from rows in memory) on the same pixels, in turns.
for _ in 1 2 3; do
  "$bench" cjpeg-loop "$work/page.ppm" "$work/loop.jpg" 40
  "$bench" jpeg "$work/page.ppm" "$work/ours.jpg" 40
done
"$bench" g4 "$work/page.pbm" "$work/ours.tif" 40
cmp "$work/loop.jpg" "$work/ours.jpg" && echo "TJpegGraphic and cjpeg's loop wrote the same bytes"
