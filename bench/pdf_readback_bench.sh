#!/usr/bin/env bash
# The cost of reading the saved PDF document back before it replaces the old
# one: one JPEG page appended on kavu's road (bench/pdf_readback_bench.cpp:
# load, a new page with its image, every page's content compressed, saved
# beside the document and renamed over it), by one build, saved with the
# read-back and without it, in paired runs (bench/paired.py, RUNS each,
# default 9; min and median, peak memory), onto
#   1. ghostscript documents of 1000, 4000 and 8000 text pages;
#   2. a document of a million small objects (bench/many_objects.py).
# A fresh copy of the document is put in place before each run. Then the
# time the read-back adds at each size, from the medians of the runs above.
# Usage: bench/pdf_readback_bench.sh [build folder, default build-pdf-readback-bench]
#        OBJECTS sets the objects of the large document (default 1000000).
source "$(dirname "$0")/lib.sh"
build=${1:-build-pdf-readback-bench}
objects=${OBJECTS:-1000000}
sizes="1000 4000 8000"
RUNS=${RUNS:-9}
bench_build "$build" pdf_readback_bench
bench=$build/bin/pdf_readback_bench
bench_work

convert -size 2480x3508 gradient:white-navy -quality 85 -density 300 -units PixelsPerInch \
  "$work/page.jpg"
for n in $sizes; do
  gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sPAPERSIZE=a4 -o "$work/doc$n.pdf" \
    -c "/Helvetica findfont 24 scalefont setfont 1 1 $n { 72 720 moveto 20 string cvs show showpage } for"
done
/usr/bin/python3 "$bench_dir/many_objects.py" "$objects" "$work/doc$objects.pdf"

echo "one A4 page at 300 dpi appended; $(bench_machine)"
added=()
for n in $sizes "$objects"; do
  if [ "$n" = "$objects" ]; then what="$objects objects" pages=1; else what="$n pages" pages=$n; fi
  echo
  table=$(paired --no-footer --memory \
    --name "$what: read back" --goal "≤ 1.25 x without" \
    --before "cp $work/doc$n.pdf $work/with.pdf" "$bench read-back $work/with.pdf $work/page.jpg 300" \
    --name "$what: not read back" \
    --before "cp $work/doc$n.pdf $work/without.pdf" "$bench no-read-back $work/without.pdf $work/page.jpg 300")
  echo "$table"
  for side in with without; do
    [ "$(qpdf --show-npages "$work/$side.pdf")" = $((pages + 1)) ]
    qpdf --check "$work/$side.pdf" >/dev/null
  done
  # The medians of the two rows, in the table's unit.
  added+=("$(echo "$table" | awk -F'|' -v what="$what" '
    NR == 1 { unit = ($4 ~ / s *$/) ? 1000 : 1 }
    NR == 3 { with = $4 * unit } NR == 4 { without = $4 * unit }
    END { printf "| %s | %.1f | %.1f | %.1f |", what, without, with, with - without }')")
done
echo
echo "The read-back's added time (medians of the runs above)"
echo
echo "| document | not read back ms | read back ms | added ms |"
echo "| --- | ---: | ---: | ---: |"
printf '%s\n' "${added[@]}"
echo
echo "$RUNS runs each in turns after one warm-up round; $(bench_machine)"
