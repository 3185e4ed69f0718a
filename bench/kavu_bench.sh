#!/usr/bin/env bash
# Whole runs of kavu on pages from BMP files (a virtual scanner with a
# PageFolder of 300 dpi A4 colour pages, 2480 x 3508), beside the Debian tools
# on the same files, in paired runs (bench/paired.py, RUNS each, default 5):
#   1. "kavu jpg A4 resolution 300" beside cjpeg -quality 85, 1, 10 and 50 pages;
#   2. "kavu tif Mono A4" beside convert -dither FloydSteinberg -monochrome
#      -compress Group4, one page; and with MonoEnhance beside without, 10 pages;
#   3. "kavu tif A4" and "kavu bmp A4" beside convert -crop (the size kavu
#      writes) to TIFF and BMP, 10 pages;
#   4. kavu's peak memory (maximum resident set) for 10 and 40 pages against
#      one raw page;
#   5. "kavu multi_tif", 10 pages beside 1000 pages, per page (small pages);
#      and 1 and 10 pages appended to a file of 10 and to a file of 990.
# The pages are drawn once by the virtual scanner itself ("kavu bmp" of
# generated pages); the folders of 10 and more pages repeat those ten files.
# Times of batches are per page, so that 1, 10 and 50 pages compare.
# TABLES="1 4" runs only those tables; JPEG_ROUNDS=k makes table 1 the
# one-page pair alone, k times over, as its ratio moves from round to round.
# Usage: bench/kavu_bench.sh [build folder, default build-kavu-bench]
source "$(dirname "$0")/lib.sh"
build=${1:-build-kavu-bench}
bench_build "$build" kavu twain_dsm
bench_work
bench_install_kavu "$build"
kavu="$work/prog/kavu resolution 300"

# Ten drawn pages as kavu writes them without conversion.
MERVANE_DSM_CONFIG=$(bench_scanner "$work/drawn.ini" FeederPages=10 WidthMm=210 HeightMm=297) \
  $kavu bmp
grep -q "Pages=10" "$work/prog/vx_done.dat"
mkdir "$work/drawn"
mv "$work"/prog/page*.bmp "$work/drawn/"
# pages_folder <pages>: a folder of that many BMP pages (hard links to the ten
# drawn ones) and its scanner setting file, as pages[<n>] and scanner[<n>].
declare -A pages scanner
pages_folder() {
  local folder=$work/pages$1 i
  mkdir "$folder"
  for i in $(seq 1 "$1"); do
    ln "$work/drawn/page$(printf %03d $(((i - 1) % 10 + 1))).bmp" "$folder/page$(printf %04d "$i").bmp"
  done
  pages[$1]=$folder
  scanner[$1]=$(bench_scanner "$work/pages$1.ini" "PageFolder=$folder")
}
for n in 1 10 40 50; do pages_folder "$n"; done
raw_bytes=$(stat -c %s "$work/drawn/page001.bmp")
raw_kib=$((raw_bytes / 1024))
mkdir "$work/out"
# over_files <folder> <command with {} for the file and {out} for an output
# base>: one shell loop running the command on every page of the folder.
over_files() {
  local command=${2//\{\}/\$f}
  command=${command//\{out\}/$work/out/\$\{f##*/\}}
  echo "for f in $1/*.bmp; do $command || exit 1; done"
}

# want <table>: whether TABLES asks for the table (all when unset).
want() { [ -z "${TABLES:-}" ] || [[ " $TABLES " == *" $1 "* ]]; }

echo "pages: $(identify -format '%w x %h' "$work/drawn/page001.bmp") at 300 dpi, $raw_kib KiB each; $(bench_machine)"

if want 1; then
echo
echo "1. JPEG, quality 85 (per page)"
batches=(1 10 50)
if [ -n "${JPEG_ROUNDS:-}" ]; then
  batches=()
  for ((round = 0; round < JPEG_ROUNDS; round++)); do batches+=(1); done
fi
for n in "${batches[@]}"; do
  batch="$n pages"
  [ "$n" = 1 ] && batch="1 page"
  paired --no-footer --unit page --name "$batch: \`kavu jpg A4 resolution 300\`" --per "$n" --goal "≤ 1.0 x cjpeg" \
    "MERVANE_DSM_CONFIG=${scanner[$n]} $kavu jpg A4" \
    --name "$batch: \`cjpeg -quality 85\`" --per "$n" \
    "$(over_files "${pages[$n]}" "cjpeg -quality 85 -outfile {out}.jpg {}")"
  grep -q "Pages=$n" "$work/prog/vx_done.dat"
done
rm -f "$work"/prog/page*.jpg "$work"/out/*
fi

if want 2; then
echo
echo "2. Black and white, Group 4"
paired --no-footer --name "1 page: \`kavu tif Mono A4\`" --goal "≤ 0.25 x convert" \
  "MERVANE_DSM_CONFIG=${scanner[1]} $kavu tif Mono A4" \
  --name "1 page: \`convert -dither FloydSteinberg -monochrome -compress Group4\`" \
  "$(over_files "${pages[1]}" "/usr/bin/convert {} -dither FloydSteinberg -monochrome -compress Group4 {out}.tif")"
paired --no-footer --unit page --name "10 pages: \`kavu tif Mono MonoEnhance A4\`" --per 10 --goal "≤ 1.05 x without" \
  "MERVANE_DSM_CONFIG=${scanner[10]} $kavu tif Mono MonoEnhance A4" \
  --name "10 pages: \`kavu tif Mono A4\`" --per 10 "MERVANE_DSM_CONFIG=${scanner[10]} $kavu tif Mono A4"
rm -f "$work"/prog/page*.tif "$work"/out/*
fi

if want 3; then
echo
echo "3. Colour TIFF and BMP (per page)"
MERVANE_DSM_CONFIG=${scanner[1]} $kavu tif A4
crop=$(identify -format '%wx%h' "$work/prog/page001.tif" 2>/dev/null)
for format in tif bmp; do
  paired --no-footer --unit page --name "10 pages: \`kavu $format A4\`" --per 10 --goal "≤ 0.5 x convert" \
    "MERVANE_DSM_CONFIG=${scanner[10]} $kavu $format A4" \
    --name "10 pages: \`convert -crop $crop+0+0 +repage out.$format\`" --per 10 \
    "$(over_files "${pages[10]}" "/usr/bin/convert {} -crop $crop+0+0 +repage {out}.$format")"
done
cmp <(identify -format '%wx%h' "$work/prog/page001.bmp") <(echo -n "$crop")
rm -f "$work"/prog/page*.tif "$work"/prog/page*.bmp "$work"/out/*
fi

if want 4; then
echo
echo "4. Peak memory, base one raw page ($raw_kib KiB); times per page, ratios to 10 pages"
paired --no-footer --mem-base "$raw_kib" --unit page --ref 1 \
  --name "10 pages: \`kavu jpg A4\`" --per 10 --goal "peak ≤ 3 x a raw page" \
  "MERVANE_DSM_CONFIG=${scanner[10]} $kavu jpg A4" \
  --name "40 pages: \`kavu jpg A4\`" --per 40 --goal "peak ≤ 3 x a raw page, as for 10" \
  "MERVANE_DSM_CONFIG=${scanner[40]} $kavu jpg A4" \
  --name "40 pages: \`kavu tif A4\`" --per 40 --goal "peak ≤ 3 x a raw page" \
  "MERVANE_DSM_CONFIG=${scanner[40]} $kavu tif A4"
rm -f "$work"/prog/page*
fi

if want 5; then
echo
echo "5. Multi-page TIFF, small colour pages (per page, then whole runs)"
mkdir "$work/small10" "$work/small1000"
/usr/bin/convert "$work/drawn/page001.bmp" -crop 300x200+100+100 +repage -density 300 -units PixelsPerInch \
  -type TrueColor "BMP3:$work/small.bmp"
for i in $(seq -w 1 1000); do ln "$work/small.bmp" "$work/small1000/page$i.bmp"; done
for i in $(seq -w 1 10); do ln "$work/small.bmp" "$work/small10/page$i.bmp"; done
small10=$(bench_scanner "$work/small10.ini" "PageFolder=$work/small10")
small1000=$(bench_scanner "$work/small1000.ini" "PageFolder=$work/small1000")
paired --no-footer --unit page --ref 1 \
  --name "10 pages: \`kavu multi_tif\`" --per 10 "MERVANE_DSM_CONFIG=$small10 $kavu multi_tif" \
  --name "1000 pages: \`kavu multi_tif\`" --per 1000 --goal "≤ 1.0 x 10 pages" \
  "MERVANE_DSM_CONFIG=$small1000 $kavu multi_tif"
# The last run left the 1000-page file.
[ "$(tiffinfo "$work/prog/pages.tif" 2>/dev/null | grep -c '^TIFF Directory')" = 1000 ]
# The whole runs above share the start of a process; here 1 and 10 pages are
# appended to a file of 10 and to one of 990, so that only the depth differs,
# and the cost of the pages after the first shows apart from a run's own.
mkdir "$work/small1" "$work/small990"
ln "$work/small.bmp" "$work/small1/page1.bmp"
for i in $(seq -w 1 990); do ln "$work/small.bmp" "$work/small990/page$i.bmp"; done
small1=$(bench_scanner "$work/small1.ini" "PageFolder=$work/small1")
for depth in 10 990; do
  MERVANE_DSM_CONFIG=$(bench_scanner "$work/make$depth.ini" "PageFolder=$work/small$depth") $kavu multi_tif
  mv "$work/prog/pages.tif" "$work/deep$depth.tif"
done
paired --no-footer --ref 3 \
  --name "1 page appended to 10: \`kavu multi_tif Append\`" \
  --before "cp $work/deep10.tif $work/prog/pages.tif" "MERVANE_DSM_CONFIG=$small1 $kavu multi_tif Append" \
  --name "1 page appended to 990" \
  --before "cp $work/deep990.tif $work/prog/pages.tif" "MERVANE_DSM_CONFIG=$small1 $kavu multi_tif Append" \
  --name "10 pages appended to 10" \
  --before "cp $work/deep10.tif $work/prog/pages.tif" "MERVANE_DSM_CONFIG=$small10 $kavu multi_tif Append" \
  --name "10 pages appended to 990" --goal "as appended to 10" \
  --before "cp $work/deep990.tif $work/prog/pages.tif" "MERVANE_DSM_CONFIG=$small10 $kavu multi_tif Append"
[ "$(tiffinfo "$work/prog/pages.tif" 2>/dev/null | grep -c '^TIFF Directory')" = 1000 ]
fi
echo
echo "${RUNS:-5} runs each in turns after one warm-up round; ratios to the tool in tables 1 to 3, to 10 pages in 4 and 5 (to 10 pages appended to 10 in the last); $(bench_machine)"
