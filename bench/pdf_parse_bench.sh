#!/usr/bin/env bash
# Every object of a 2000-page text PDF parsed into one arena and written back
# (pdf_parse_bench), beside qpdf --qdf doing the same file, in turns.
# Usage: bench/pdf_parse_bench.sh [build folder, default build-pdf-parse-bench] [runs, default 7]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-pdf-parse-bench}
runs=${2:-7}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMERVANE_BENCH=ON -DMERVANE_TESTS=OFF >/dev/null
cmake --build "$build" --target pdf_parse_bench -j"$(nproc)" >/dev/null
bench=$build/bin/pdf_parse_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 2000 pages of 64 text lines from ghostscript, then qpdf's uncompressed form
# of it (no object streams), so that every object is plain text in the file.
cat >"$work/pages.ps" <<'EOF'
/Courier findfont 9 scalefont setfont
1 1 2000 { /p exch def
  1 1 64 { /l exch def
    50 800 l 12 mul sub moveto
    (Page ) show p 8 string cvs show ( line ) show l 8 string cvs show
    (: the quick brown fox jumps over the lazy dog \(again\) and again.) show
  } for
  showpage
} for
EOF
gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile="$work/gs.pdf" "$work/pages.ps"
qpdf --qdf --object-streams=disable "$work/gs.pdf" "$work/in.pdf"
size=$(stat -c %s "$work/in.pdf")
echo "input: $(pdfinfo "$work/in.pdf" | awk '/^Pages/ {print $2}') pages, $size bytes"

# What pdf_parse_bench writes must be a sound PDF with every page.
"$bench" "$work/in.pdf" "$work/ours.pdf"
qpdf --check "$work/ours.pdf" >/dev/null
[[ $(pdfinfo "$work/ours.pdf" | awk '/^Pages/ {print $2}') == 2000 ]]

# One timed run: "<seconds> <peak KiB>".
measure() { /usr/bin/time -f "%e %M" "$@" 2>&1 >/dev/null | tail -1; }
ours=() theirs=() oursMem=() theirsMem=()
for ((i = 0; i < runs; i++)); do
  read -r t m < <(measure "$bench" "$work/in.pdf" "$work/ours.pdf")
  ours+=("$t") oursMem+=("$m")
  read -r t m < <(measure qpdf --qdf "$work/in.pdf" "$work/qpdf.pdf")
  theirs+=("$t") theirsMem+=("$m")
done
stats() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {printf "%s %s\n", v[1], v[int((NR+1)/2)]}'; }
read -r oMin oMed < <(stats "${ours[@]}")
read -r qMin qMed < <(stats "${theirs[@]}")
read -r _ oMem < <(stats "${oursMem[@]}")
read -r _ qMem < <(stats "${theirsMem[@]}")
echo "| command | min s | median s | median peak MiB |"
echo "|---|---:|---:|---:|"
echo "| pdf_parse_bench in.pdf out.pdf | $oMin | $oMed | $((oMem / 1024)) |"
echo "| qpdf --qdf in.pdf out.pdf | $qMin | $qMed | $((qMem / 1024)) |"
awk -v o="$oMed" -v q="$qMed" -v m="$oMem" -v s="$size" 'BEGIN {
  printf "time ratio (medians) %.2f; memory %.0f MiB against the goal of %.0f MiB (2 x file + 64 MiB)\n",
    o / q, m / 1024, (2 * s / 1048576) + 64 }'
