#!/usr/bin/env bash
# One scanned page appended ("kavu resolution 300 pdf Append", the road of
# pdf_append_bench) to the ghostscript document of PAGES text pages (default
# 8000, the generator of pdf_append_bench) as qpdf rewrites it twice: with its
# objects in object streams (--object-streams=generate) and with none
# (--object-streams=disable), so that the two files hold the same objects and
# differ only in how they are stored. In paired runs (bench/paired.py, RUNS
# each, default 5; min and median): kavu on the packed document against kavu
# on the plain one; with OLD_KAVU=<bin folder of another build> (OLD_NAME
# names it), that build's kavu on the packed document as well. A fresh copy
# of the document is put in place before each run; kavu's output is checked
# with qpdf --check and pdfinfo (PAGES + 1 pages).
# Usage: bench/pdf_objstm_append.sh [build folder, default build-pdf-objstm-bench]
source "$(dirname "$0")/lib.sh"
build=${1:-build-pdf-objstm-bench}
pages=${PAGES:-8000}
bench_build "$build" kavu twain_dsm
bench_work
bench_install_kavu "$build"
scanner=$(bench_drawn_page "$work/prog/kavu resolution 300")
bench_text_document "$pages" "$work/gs.pdf"
qpdf --object-streams=generate "$work/gs.pdf" "$work/packed.pdf"
qpdf --object-streams=disable "$work/gs.pdf" "$work/plain.pdf"
grep -aq '/ObjStm' "$work/packed.pdf"
if grep -aq '/ObjStm' "$work/plain.pdf"; then
  echo "the plain document holds object streams" >&2
  exit 1
fi
packed_objects=$(qpdf --show-xref "$work/packed.pdf" | grep -c ': compressed')

# append <folder of kavu> <document>: the run, and the copy put before it.
append() { echo "MERVANE_DSM_CONFIG=$scanner $1/kavu resolution 300 pdf Append"; }
fresh() { echo "cp $work/$2.pdf $1/pages.pdf"; }
commands=()
if [ -n "${OLD_KAVU:-}" ]; then
  mkdir "$work/old"
  cp "$OLD_KAVU/kavu" "$OLD_KAVU/libplatform.so" "$work/old/"
  commands+=(--name "packed, ${OLD_NAME:-OLD_KAVU}" --before "$(fresh "$work/old" packed)"
    "$(append "$work/old")")
fi
commands+=(--name "packed: \`kavu resolution 300 pdf Append\`" --goal "≤ 1.5 x plain"
  --before "$(fresh "$work/prog" packed)" "$(append "$work/prog")"
  --name "plain: \`kavu resolution 300 pdf Append\`"
  --before "$(fresh "$work/prog" plain)" "$(append "$work/prog")")

echo "$pages pages; packed $(stat -c %s "$work/packed.pdf") bytes, $packed_objects objects in object streams;" \
  "plain $(stat -c %s "$work/plain.pdf") bytes; $(bench_machine)"
paired --no-footer "${commands[@]}"
for document in packed plain; do
  eval "$(fresh "$work/prog" "$document")"
  eval "$(append "$work/prog")"
  qpdf --check "$work/prog/pages.pdf" >/dev/null
  [ "$(pdfinfo "$work/prog/pages.pdf" | awk '/^Pages:/ { print $2 }')" = $((pages + 1)) ]
done
echo
echo "${RUNS:-5} runs each in turns after one warm-up round; $(bench_machine)"
