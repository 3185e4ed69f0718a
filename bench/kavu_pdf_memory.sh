#!/usr/bin/env bash
# kavu's peak memory (largest resident set of the run) when it writes a PDF
# document, for batches of 10, 100, 400 and, with PAGES_1000=1, 1000 pages
# (PAGES_1000=only: 1000 pages alone) at
# 300 dpi colour from the virtual scanner (216 x 297 mm, 2551 x 3508 pixels),
# in paired runs (bench/paired.py, RUNS each, default 5), against one raw page
# (2551 x 3508 x 3 bytes). The 1000-page run is paired with "kavu jpg" of the
# same batch, which holds one page at a time. With OLD_KAVU=<folder of another
# build's bin/> that build's kavu runs beside this one at 10 and 100 pages, in
# rows named after OLD_NAME (default "before").
# Usage: bench/kavu_pdf_memory.sh [build folder, default build-kavu-pdf-memory]
source "$(dirname "$0")/lib.sh"
build=${1:-build-kavu-pdf-memory}
bench_build "$build" kavu twain_dsm
bench_work
bench_install_kavu "$build"
raw_kib=$((2551 * 3508 * 3 / 1024))
kavu="$work/prog/kavu resolution 300"
declare -A scanner
for n in 10 100 400 1000; do
  scanner[$n]=$(bench_scanner "$work/dsm$n.ini" "FeederPages=$n")
done
# pdf_run <pages> [kavu]: one batch as a PDF document, the last one removed first.
pdf_run() {
  echo "MERVANE_DSM_CONFIG=${scanner[$1]} ${2:-$kavu} pdf"
}
clean="rm -f $work/prog/pages.pdf $work/prog/page*.jpg"
old_rows=()
if [ -n "${OLD_KAVU:-}" ]; then
  mkdir "$work/old"
  cp "$OLD_KAVU/kavu" "$OLD_KAVU/libplatform.so" "$work/old/"
  for n in 10 100; do
    old_rows+=(--name "$n pages: \`kavu pdf\`, ${OLD_NAME:-before}" --before "rm -f $work/old/pages.pdf $work/old/page*.jpg"
      "$(pdf_run $n "$work/old/kavu resolution 300")")
  done
fi
bench_machine
echo "one raw page: $raw_kib KiB"
if [ "${PAGES_1000:-0}" != only ]; then
paired --mem-base "$raw_kib" --ref 1 \
  --name "10 pages: \`kavu pdf\`" --before "$clean" "$(pdf_run 10)" \
  --name "100 pages: \`kavu pdf\`" --goal "peak ≤ 1.25 x 10 pages" --before "$clean" "$(pdf_run 100)" \
  --name "400 pages: \`kavu pdf\`" --before "$clean" "$(pdf_run 400)" \
  "${old_rows[@]}"
grep -q "Pages=400" "$work/prog/vx_done.dat"
qpdf --check "$work/prog/pages.pdf" >/dev/null
fi
if [ "${PAGES_1000:-0}" != 0 ]; then
  paired --mem-base "$raw_kib" \
    --name "1000 pages: \`kavu pdf\`" --goal "peak < 3 x a raw page + the document's objects" \
    --before "$clean" "$(pdf_run 1000)" \
    --name "1000 pages: \`kavu jpg\`" --before "$clean" "MERVANE_DSM_CONFIG=${scanner[1000]} $kavu jpg"
  $clean
  MERVANE_DSM_CONFIG=${scanner[1000]} $kavu pdf
  [ "$(pdfinfo "$work/prog/pages.pdf" | awk '/^Pages:/ { print $2 }')" = 1000 ]
fi
