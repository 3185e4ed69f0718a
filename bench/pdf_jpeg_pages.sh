#!/usr/bin/env bash
# 100 JPEG pages of 300 dpi A4 (cjpeg output of text pages with a photo area)
# into one PDF document, pdf_jpeg_pages beside img2pdf on the same files.
# Both pass the JPEG data through unchanged. The two commands alternate,
# RUNS times each (default 7); for each the script prints the fastest and the
# median wall-clock time, the median peak resident set (/usr/bin/time %M) and
# the output size, then the ratios of ours to img2pdf.
# Usage: bench/pdf_jpeg_pages.sh [build folder, default build-pdf-bench]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-pdf-bench}
runs=${RUNS:-7}
pages=${PAGES:-100}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMERVANE_TESTS=OFF -DMERVANE_BENCH=ON >/dev/null
cmake --build "$build" --target pdf_jpeg_pages -j"$(nproc)" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Ten different pages: paragraphs of text, a grey ramp and a photo-like
# plasma area; page k of the batch is a copy of page k mod 10.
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
  cjpeg -quality 85 -outfile "$work/page$k.jpg" "$work/page$k.ppm"
  # 300 dots per inch in the JFIF segment (unit 1, X and Y density 300).
  printf '\x01\x01\x2c\x01\x2c' | dd of="$work/page$k.jpg" bs=1 seek=13 conv=notrunc status=none
  rm "$work/page$k.ppm"
done
mkdir "$work/in"
for i in $(seq -w 1 "$pages"); do cp "$work/page$((10#$i % 10)).jpg" "$work/in/p$i.jpg"; done
input_bytes=$(cat "$work"/in/*.jpg | wc -c)

# Wall-clock seconds and peak resident kilobytes of one run.
measure() { /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1; cat "$work/time"; }
for _ in $(seq "$runs"); do
  measure "$build/bin/pdf_jpeg_pages" "$work/ours.pdf" "$work"/in/*.jpg >>"$work/ours.times"
  measure img2pdf -o "$work/img2pdf.pdf" "$work"/in/*.jpg >>"$work/img2pdf.times"
done
stats() {  # fastest, median seconds, median peak MiB
  sort -g "$1" | awk '{ t[NR] = $1 } END { printf "%.3f %.3f", t[1], t[int((NR + 1) / 2)] }'
  sort -k2 -g "$1" | awk '{ m[NR] = $2 } END { printf " %.1f\n", m[int((NR + 1) / 2)] / 1024 }'
}
read -r our_min our_median our_mib < <(stats "$work/ours.times")
read -r their_min their_median their_mib < <(stats "$work/img2pdf.times")
our_size=$(stat -c %s "$work/ours.pdf")
their_size=$(stat -c %s "$work/img2pdf.pdf")
qpdf --check "$work/ours.pdf" >/dev/null
echo "input: $pages JPEG files, $input_bytes bytes ($(echo "$input_bytes / 1048576" | bc -l | xargs printf '%.1f') MiB)"
echo "runs: $runs each, alternating"
printf '%-16s %9s %9s %9s %12s\n' command fastest median peakMiB bytes
printf '%-16s %9s %9s %9s %12s\n' pdf_jpeg_pages "$our_min" "$our_median" "$our_mib" "$our_size"
printf '%-16s %9s %9s %9s %12s\n' img2pdf "$their_min" "$their_median" "$their_mib" "$their_size"
echo "time ratio (medians): $(echo "$our_median / $their_median" | bc -l | xargs printf '%.3f')"
echo "size ratio: $(echo "$our_size / $their_size" | bc -l | xargs printf '%.4f')"
echo "peak memory / (1.2 x input + 32 MiB): $(echo "$our_mib * 1048576 / (1.2 * $input_bytes + 33554432)" | bc -l | xargs printf '%.3f')"
