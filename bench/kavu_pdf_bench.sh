#!/usr/bin/env bash
# kavu's PDF output beside the Debian tools, in paired runs (the two commands
# of a pair alternate, RUNS times each, default 7; min and median reported):
#   1. a 10-page feeder batch at 300 dpi colour: "kavu pdf" beside "kavu jpg"
#      followed by img2pdf of those pages;
#   2. 10 JPEG pages appended to a 1000-page document: kavu's assembly alone
#      (kavu_pdf_bench, the tool's own AssemblePdf) beside qpdf --pages with the
#      pages already in a PDF (img2pdf, untimed), and beside img2pdf + qpdf;
#   3. the peak memory (maximum resident set) of a 100-page "kavu pdf" run,
#      against 1.2 x the page files' bytes + one raw page + 32 MiB.
# Usage: bench/kavu_pdf_bench.sh [build folder, default build-kavu-pdf-bench]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-kavu-pdf-bench}
runs=${RUNS:-7}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMERVANE_TESTS=OFF -DMERVANE_BENCH=ON >/dev/null
cmake --build "$build" --target kavu twain_dsm kavu_pdf_bench -j4 >/dev/null 2>&1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/prog" "$work/pages"
cp "$build/bin/kavu" "$build/bin/libplatform.so" "$work/prog/"
export MERVANE_SYSTEM_DIR=$(cd "$build/bin" && pwd)
pages_config() {
  printf '[SANE]\nEnabled=0\n[DSM]\nSources=1\n[Source0]\nProductName=Bench\nFeederPages=%d\n' "$1" \
    >"$work/dsm$1.ini"
  echo "$work/dsm$1.ini"
}
export MERVANE_DSM_CONFIG=$(pages_config 10)
kavu() { "$work/prog/kavu" resolution 300 "$@"; }

# Seconds of one run of the command, wall clock.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
# "min median" of the values given.
summary() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f %.3f", v[1], m }'
}
# Runs the two commands in turns (prepare_a / prepare_b run untimed before
# each), RUNS times each; sets A and B to "min median".
paired() {
  local a=() b=()
  for _ in $(seq "$runs"); do
    prepare_a; a+=("$(seconds run_a)")
    prepare_b; b+=("$(seconds run_b)")
  done
  A=$(summary "${a[@]}")
  B=$(summary "${b[@]}")
}
ratio() { echo "scale=2; $1 / $2" | bc -l; }
median_of() { echo "$1" | cut -d' ' -f2; }

# 1. The batch as a PDF document, or as JPEG files then img2pdf.
prepare_a() { rm -f "$work/prog/pages.pdf"; }
run_a() { kavu pdf; }
prepare_b() { rm -f "$work"/prog/page*.jpg "$work/jpg.pdf"; }
run_b() { kavu jpg && img2pdf "$work"/prog/page*.jpg -o "$work/jpg.pdf"; }
paired
batch_kavu=$A
batch_tools=$B
grep -q "Pages=10" "$work/prog/vx_done.dat"
qpdf --check "$work/prog/pages.pdf" >/dev/null

# 2. Appending the same 10 page files to a 1000-page document.
kavu jpg
mv "$work"/prog/page*.jpg "$work/pages/"
size=$(identify -format '%w %h %x' "$work/pages/page001.jpg" | awk '{ print $1, $2, int($3 + 0.5) }')
gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sPAPERSIZE=a4 -o "$work/big.pdf" \
  -c "/Helvetica findfont 24 scalefont setfont 1 1 1000 { 72 720 moveto 20 string cvs show showpage } for"
img2pdf "$work"/pages/page*.jpg -o "$work/ten.pdf"
mkdir -p "$work/append"
prepare_a() {
  cp "$work/big.pdf" "$work/append/doc.pdf"
  cp "$work"/pages/page*.jpg "$work/append/"
}
# shellcheck disable=SC2086
run_a() { "$build/bin/kavu_pdf_bench" "$work/append/doc.pdf" $size "$work"/append/page*.jpg; }
prepare_b() { rm -f "$work/qpdf.pdf"; }
run_b() { qpdf "$work/big.pdf" --pages "$work/big.pdf" "$work/ten.pdf" -- "$work/qpdf.pdf"; }
paired
append_kavu=$A
append_qpdf=$B
qpdf --check "$work/append/doc.pdf" >/dev/null
[ "$(pdfinfo "$work/append/doc.pdf" | awk '/^Pages:/ { print $2 }')" = 1010 ]
run_b() {
  img2pdf "$work"/pages/page*.jpg -o "$work/ten2.pdf" &&
    qpdf "$work/big.pdf" --pages "$work/big.pdf" "$work/ten2.pdf" -- "$work/qpdf.pdf"
}
paired
append_kavu2=$A
append_tools=$B

# 3. Peak memory of a 100-page run, beside what its page files weigh.
export MERVANE_DSM_CONFIG=$(pages_config 100)
rm -f "$work"/prog/page*.jpg "$work/prog/pages.pdf"
kavu jpg
page_bytes=$(cat "$work"/prog/page*.jpg | wc -c)
rm -f "$work"/prog/page*.jpg
peak_kib=$(/usr/bin/time -f %M "$work/prog/kavu" resolution 300 pdf 2>&1 >/dev/null | tail -1)
grep -q "Pages=100" "$work/prog/vx_done.dat"
raw_bytes=$((2551 * 3508 * 3))
goal_kib=$(((page_bytes * 12 / 10 + raw_bytes + 32 * 1048576) / 1024))

cat <<EOF
Paired runs, $runs each, seconds (min median):
| what | ours | reference | ratio of medians |
|---|---|---|---|
| 10 pages, 300 dpi colour: kavu pdf / kavu jpg + img2pdf | $batch_kavu | $batch_tools | $(ratio "$(median_of "$batch_kavu")" "$(median_of "$batch_tools")") |
| append 10 pages to 1000: assembly / qpdf --pages | $append_kavu | $append_qpdf | $(ratio "$(median_of "$append_kavu")" "$(median_of "$append_qpdf")") |
| append 10 pages to 1000: assembly / img2pdf + qpdf --pages | $append_kavu2 | $append_tools | $(ratio "$(median_of "$append_kavu2")" "$(median_of "$append_tools")") |

Peak memory of a 100-page kavu pdf run: $peak_kib KiB; page files $((page_bytes / 1024)) KiB;
goal 1.2 x page files + one raw page ($((raw_bytes / 1024)) KiB) + 32 MiB = $goal_kib KiB
($(ratio "$peak_kib" "$goal_kib") of the goal).
EOF
