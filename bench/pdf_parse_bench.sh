#!/usr/bin/env bash
# Every object of a 2000-page text PDF parsed into one arena and written back
# (pdf_parse_bench), beside qpdf --qdf doing the same file: paired runs
# (bench/paired.py) with the peak memory against 2 x the file + 64 MiB.
# Usage: bench/pdf_parse_bench.sh [build folder, default build-pdf-parse-bench] [runs, default 5]
source "$(dirname "$0")/lib.sh"
build=${1:-build-pdf-parse-bench}
export RUNS=${2:-${RUNS:-5}}
bench_build "$build" pdf_parse_bench
bench=$build/bin/pdf_parse_bench
bench_work

# 2000 pages of 64 text lines from ghostscript, then qpdf's uncompressed form
# of it (no object streams), so that every object is plain text in the file.
cat >"$work/pages.ps" <<'PS'
/Courier findfont 9 scalefont setfont
1 1 2000 { /p exch def
  1 1 64 { /l exch def
    50 800 l 12 mul sub moveto
    (Page ) show p 8 string cvs show ( line ) show l 8 string cvs show
    (: the quick brown fox jumps over the lazy dog \(again\) and again.) show
  } for
  showpage
} for
PS
gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile="$work/gs.pdf" "$work/pages.ps"
qpdf --qdf --object-streams=disable "$work/gs.pdf" "$work/in.pdf"
size=$(stat -c %s "$work/in.pdf")

# What pdf_parse_bench writes must be a sound PDF with every page.
"$bench" "$work/in.pdf" "$work/ours.pdf"
qpdf --check "$work/ours.pdf" >/dev/null
[[ $(pdfinfo "$work/ours.pdf" | awk '/^Pages/ {print $2}') == 2000 ]]

echo "input: 2000 pages, $size bytes; $(bench_machine)"
paired --memory --mem-base $(((2 * size + 64 * 1048576) / 1024)) \
  --name "\`pdf_parse_bench in.pdf out.pdf\`" --goal "≤ 1.0 x qpdf; peak ≤ 2 x file + 64 MiB (base)" \
  "$bench $work/in.pdf $work/ours.pdf" \
  --name "\`qpdf --qdf in.pdf out.pdf\`" "qpdf --qdf $work/in.pdf $work/qpdf.pdf"
