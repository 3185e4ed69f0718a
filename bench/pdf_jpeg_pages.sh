#!/usr/bin/env bash
# 100 JPEG pages of 300 dpi A4 (cjpeg output of text pages with a photo area)
# into one PDF document, pdf_jpeg_pages beside img2pdf on the same files.
# Both pass the JPEG data through unchanged. Paired runs (bench/paired.py,
# RUNS each, default 5) with peak memory; then the output sizes and the
# memory against the goal of 1.2 x the input + 32 MiB.
# Usage: bench/pdf_jpeg_pages.sh [build folder, default build-pdf-bench]
source "$(dirname "$0")/lib.sh"
build=${1:-build-pdf-bench}
pages=${PAGES:-100}
bench_build "$build" pdf_jpeg_pages
bench_work

# Ten different pages; page k of the batch is a copy of page k mod 10.
for k in $(seq 0 9); do
  bench_text_page "$k" "$work/page$k.ppm"
  cjpeg -quality 85 -outfile "$work/page$k.jpg" "$work/page$k.ppm"
  # 300 dots per inch in the JFIF segment (unit 1, X and Y density 300).
  printf '\x01\x01\x2c\x01\x2c' | dd of="$work/page$k.jpg" bs=1 seek=13 conv=notrunc status=none
  rm "$work/page$k.ppm"
done
mkdir "$work/in"
for i in $(seq -w 1 "$pages"); do cp "$work/page$((10#$i % 10)).jpg" "$work/in/p$i.jpg"; done
input_bytes=$(cat "$work"/in/*.jpg | wc -c)

echo "$pages JPEG files, $input_bytes bytes; $(bench_machine)"
paired --memory --mem-base $(((input_bytes * 12 / 10 + 32 * 1048576) / 1024)) \
  --name "\`pdf_jpeg_pages\`, $pages pages" --goal "≤ 1.0 x img2pdf; peak ≤ 1.2 x input + 32 MiB (base)" \
  "$build/bin/pdf_jpeg_pages $work/ours.pdf $work/in/*.jpg" \
  --name "\`img2pdf\`, $pages pages" "img2pdf -o $work/img2pdf.pdf $work/in/*.jpg"
qpdf --check "$work/ours.pdf" >/dev/null
our_size=$(stat -c %s "$work/ours.pdf")
their_size=$(stat -c %s "$work/img2pdf.pdf")
echo "output bytes: ours $our_size, img2pdf $their_size, ratio $(awk -v a="$our_size" -v b="$their_size" 'BEGIN { printf "%.4f", a / b }')"
