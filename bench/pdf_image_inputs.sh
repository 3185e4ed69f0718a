#!/usr/bin/env bash
# The TIFF and PNG inputs of the PDF engine beside other programs:
#  1. 20 black-and-white A4 pages at 300 dpi as Group 4 TIFF files (ImageMagick)
#     into one PDF document: `pdf_image_inputs tiff` (through the PDF façade)
#     beside img2pdf on the same files; both pass the CCITT data through.
#  2. one 300 dpi A4 colour page as PNG: its rows decoded by
#     `pdf_image_inputs png-rows` beside PIL's Image.open().load(), whole
#     processes; then both in a loop inside one process (ROUNDS loads), where
#     ours also times the whole load with the rows compressed again.
# The commands of each pair alternate, RUNS times each (default 7); the script
# prints the fastest and the median wall-clock time of each and the ratio of
# the medians.
# Usage: bench/pdf_image_inputs.sh [build folder, default build-image-bench]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-image-bench}
runs=${RUNS:-7}
rounds=${ROUNDS:-10}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMERVANE_TESTS=OFF -DMERVANE_BENCH=ON >/dev/null
cmake --build "$build" --target pdf_image_inputs -j"$(nproc)" >/dev/null
bench=$build/bin/pdf_image_inputs
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Ten different text pages (page k of the batch is page k mod 10), in black
# and white as Group 4 TIFF, and page 0 in colour with a photo-like area as PNG.
words="Invoice statement account balance payment received scanned page sample \
document total amount number reference customer service period"
for k in $(seq 0 9); do
  text=$(for line in $(seq 1 40); do
    echo "$words" | tr ' ' '\n' | shuf -n 12 --random-source=<(yes "$k$line") | tr '\n' ' '
    echo
  done)
  convert -size 2480x3508 xc:white -font DejaVu-Sans -pointsize 34 -fill black \
    -annotate +180+260 "Page $k" -annotate +180+400 "$text" \
    \( -size 1800x160 gradient:black-white \) -geometry +340+2300 -composite \
    \( -size 1400x700 -seed "$k" plasma:tan-steelblue -blur 0x2 \) -geometry +540+2600 -composite \
    -depth 8 "$work/page$k.ppm"
  convert "$work/page$k.ppm" -monochrome -units PixelsPerInch -density 300 -compress Group4 \
    "$work/page$k.tif"
done
convert "$work/page0.ppm" -units PixelsPerInch -density 300 "$work/colour.png"
rm "$work"/page*.ppm
mkdir "$work/in"
for i in $(seq -w 1 20); do cp "$work/page$((10#$i % 10)).tif" "$work/in/p$i.tif"; done

seconds() { /usr/bin/time -f "%e" -o "$work/time" "$@" >/dev/null 2>&1; cat "$work/time"; }
stats() {  # fastest and median of a file of numbers
  sort -g "$1" | awk '{ t[NR] = $1 } END { printf "%.3f %.3f\n", t[1], t[int((NR + 1) / 2)] }'
}
pil_load="from PIL import Image; import sys; Image.open(sys.argv[1]).load()"
for _ in $(seq "$runs"); do
  seconds "$bench" tiff "$work/ours.pdf" "$work"/in/*.tif >>"$work/tiff_ours"
  seconds img2pdf -o "$work/img2pdf.pdf" "$work"/in/*.tif >>"$work/tiff_img2pdf"
  seconds "$bench" png-rows "$work/colour.png" >>"$work/png_ours"
  seconds /usr/bin/python3 -c "$pil_load" "$work/colour.png" >>"$work/png_pil"
done
qpdf --check "$work/ours.pdf" >/dev/null
[[ $(pdfimages -list "$work/ours.pdf" | awk 'NR > 2 && $9 == "ccitt"' | wc -l) == 20 ]]

report() {  # name, our times, their times
  read -r our_min our_median < <(stats "$2")
  read -r their_min their_median < <(stats "$3")
  printf '%-34s fastest %7s s  median %7s s\n' "$1: ours" "$our_min" "$our_median"
  printf '%-34s fastest %7s s  median %7s s\n' "$1: theirs" "$their_min" "$their_median"
  echo "$1: time ratio of the medians (ours / theirs): $(echo "$our_median / $their_median" | bc -l | xargs printf '%.3f')"
}
identify -format "colour page: %wx%h, PNG of %b\n" "$work/colour.png"
echo "runs: $runs each, alternating"
report "20 G4 pages to PDF (img2pdf)" "$work/tiff_ours" "$work/tiff_img2pdf"
report "PNG rows, whole process (PIL)" "$work/png_ours" "$work/png_pil"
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
