#!/usr/bin/env bash
# The TIFF and PNG inputs of the PDF engine beside other programs:
#  1. 20 black-and-white A4 pages at 300 dpi as Group 4 TIFF files (ImageMagick)
#     into one PDF document: `pdf_image_inputs tiff` (through the PDF façade)
#     beside img2pdf on the same files; both pass the CCITT data through.
#  2. one 300 dpi A4 colour page as PNG: its rows decoded by
#     `pdf_image_inputs png-rows` beside PIL's Image.open().load(), whole
#     processes; then both in a loop inside one process (ROUNDS loads), where
#     ours also times the whole load with the rows compressed again.
# The commands of each pair alternate (bench/paired.py, RUNS times each,
# default 5): fastest and median wall-clock time and the ratios.
# Usage: bench/pdf_image_inputs.sh [build folder, default build-image-bench]
source "$(dirname "$0")/lib.sh"
build=${1:-build-image-bench}
rounds=${ROUNDS:-10}
bench_build "$build" pdf_image_inputs
bench=$build/bin/pdf_image_inputs
bench_work

# Ten different text pages (page k of the batch is page k mod 10), in black
# and white as Group 4 TIFF, and page 0 in colour with a photo-like area as PNG.
for k in $(seq 0 9); do
  bench_text_page "$k" "$work/page$k.ppm"
  convert "$work/page$k.ppm" -monochrome -units PixelsPerInch -density 300 -compress Group4 \
    "$work/page$k.tif"
done
convert "$work/page0.ppm" -units PixelsPerInch -density 300 "$work/colour.png"
rm "$work"/page*.ppm
mkdir "$work/in"
for i in $(seq -w 1 20); do cp "$work/page$((10#$i % 10)).tif" "$work/in/p$i.tif"; done

identify -format "colour page: %wx%h, PNG of %b; " "$work/colour.png"
bench_machine
paired --name "\`pdf_image_inputs tiff\`, 20 G4 pages" "$bench tiff $work/ours.pdf $work/in/*.tif" \
  --name "\`img2pdf\`, 20 G4 pages" "img2pdf -o $work/img2pdf.pdf $work/in/*.tif"
qpdf --check "$work/ours.pdf" >/dev/null
[[ $(pdfimages -list "$work/ours.pdf" | awk 'NR > 2 && $9 == "ccitt"' | wc -l) == 20 ]]
pil_load="from PIL import Image; import sys; Image.open(sys.argv[1]).load()"
paired --name "\`pdf_image_inputs png-rows\`, colour page" "$bench png-rows $work/colour.png" \
  --name "PIL \`Image.open().load()\`" "/usr/bin/python3 -c '$pil_load' $work/colour.png"
echo "in one process, $rounds loads each:"
"$bench" png "$work/colour.png" "$rounds" | sed 's/^/  ours /'
/usr/bin/python3 - "$work/colour.png" "$rounds" <<'PY' | sed 's/^/  PIL  /'
import sys, time
from PIL import Image
times = []
for _ in range(int(sys.argv[2])):
    start = time.perf_counter()
    Image.open(sys.argv[1]).load()
    times.append((time.perf_counter() - start) * 1000)
times.sort()
print("load fastest %.1f ms median %.1f ms" % (times[0], times[len(times) // 2]))
PY
