#!/usr/bin/env bash
# The cost of reading the saved PDF document back before it replaces the old
# one: whole "kavu pdf" runs of two builds, without the read-back and with it,
# in paired runs (bench/paired.py, RUNS each, default 5; min and median):
#   1. a 10-page feeder batch at 300 dpi colour, a new document;
#   2. the same 10 pages appended to a 1000-page ghostscript document;
#   3. and 4. the same two, the assembly alone (kavu_pdf_bench: the tool's
#      own AssemblePdf on the run's page files), where the read-back weighs
#      the most.
# Usage: bench/pdf_readback_bench.sh <build without> <build with>
# Each build folder holds a Release build of kavu and the source manager
# (bin/kavu, bin/kavu_pdf_bench, bin/libplatform.so, bin/TWAIN_32.so), made from the commit it
# stands for (git archive of that commit, built in a folder of its own).
source "$(dirname "$0")/lib.sh"
without=$1
with=$2
bench_work
for side in without with; do
  build=${!side}
  mkdir -p "$work/$side"
  cp "$build/bin/kavu" "$build/bin/libplatform.so" "$work/$side/"
done
MERVANE_SYSTEM_DIR=$(cd "$with/bin" && pwd)
export MERVANE_SYSTEM_DIR
MERVANE_DSM_CONFIG=$(bench_scanner "$work/dsm10.ini" FeederPages=10)
export MERVANE_DSM_CONFIG

bench_machine
# 1. A new document of the batch.
paired --name "10 pages, new document: read back" "$work/with/kavu resolution 300 pdf" \
  --name "10 pages, new document: not read back" "$work/without/kavu resolution 300 pdf"
for side in without with; do
  grep -q "Pages=10" "$work/$side/vx_done.dat"
  [ "$(qpdf --show-npages "$work/$side/pages.pdf")" = 10 ]
done

# 2. Appended to 1000 pages: the document is put back before each run.
gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sPAPERSIZE=a4 -o "$work/big.pdf" \
  -c "/Helvetica findfont 24 scalefont setfont 1 1 1000 { 72 720 moveto 20 string cvs show showpage } for"
paired --name "10 pages onto 1000: read back" \
  --before "cp $work/big.pdf $work/with/doc.pdf" \
  "$work/with/kavu resolution 300 pdf Append filename doc.pdf" \
  --name "10 pages onto 1000: not read back" \
  --before "cp $work/big.pdf $work/without/doc.pdf" \
  "$work/without/kavu resolution 300 pdf Append filename doc.pdf"
for side in without with; do
  grep -q "Pages=10" "$work/$side/vx_done.dat"
  [ "$(qpdf --show-npages "$work/$side/doc.pdf")" = 1010 ]
done

# 3. and 4. The assembly alone, on the page files of a "kavu jpg" run.
"$work/with/kavu" resolution 300 jpg
mkdir -p "$work/pages"
mv "$work"/with/page*.jpg "$work/pages/"
size=$(identify -format '%w %h %x' "$work/pages/page001.jpg" | awk '{ print $1, $2, int($3 + 0.5) }')
for target in new big; do
  for side in without with; do
    mkdir -p "$work/$side-$target"
    if [ $target = big ]; then start="cp $work/big.pdf $work/$side-$target/doc.pdf"; else start="rm -f $work/$side-$target/doc.pdf"; fi
    eval "before_$side=\"\$start && cp $work/pages/page*.jpg $work/$side-$target/\""
    eval "run_$side=\"${!side}/bin/kavu_pdf_bench $work/$side-$target/doc.pdf $size $work/$side-$target/page*.jpg\""
  done
  paired --name "assembly alone, 10 pages, $target document: read back" --before "$before_with" "$run_with" \
    --name "assembly alone, 10 pages, $target document: not read back" --before "$before_without" "$run_without"
done
