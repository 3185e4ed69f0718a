# shellcheck shell=bash
# What the benchmark scripts share; sourced by bench/<name>.sh, never run.
# The scripts start in the source tree's root and keep their files in a
# temporary folder ($work) that is removed when they end.
set -euo pipefail
bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$bench_dir/.."

# bench_build <build folder> <target>...: a Release build with the benchmarks
# and without the tests; an existing folder is only brought up to date.
bench_build() {
  local build=$1
  shift
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMERVANE_BENCH=ON -DMERVANE_TESTS=OFF >/dev/null
  cmake --build "$build" --target "$@" -j"${JOBS:-4}" >/dev/null
}

# bench_work: makes $work, removed on exit.
bench_work() {
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
}

# bench_install_kavu <build folder>: kavu and the platform library side by
# side in $work/prog, as installed; the source manager is found through
# MERVANE_SYSTEM_DIR. kavu writes its pages and completion file there.
bench_install_kavu() {
  mkdir -p "$work/prog"
  cp "$1/bin/kavu" "$1/bin/libplatform.so" "$work/prog/"
  MERVANE_SYSTEM_DIR=$(cd "$1/bin" && pwd)
  export MERVANE_SYSTEM_DIR
}

# bench_scanner <file> <Source0 line>...: a source manager setting file with
# one virtual scanner ("Bench") and no SANE devices; prints the file's path
# for MERVANE_DSM_CONFIG.
bench_scanner() {
  local file=$1
  shift
  printf '[SANE]\nEnabled=0\n[DSM]\nSources=1\n[Source0]\nProductName=Bench\n' >"$file"
  printf '%s\n' "$@" >>"$file"
  echo "$file"
}

# bench_drawn_page <kavu command>: the virtual scanner draws one 300 dpi A4
# colour page once (2480 x 3508, written unconverted by `kavu bmp`) into
# $work/page; prints the setting file of a scanner that gives that page
# (PageFolder=) for MERVANE_DSM_CONFIG.
bench_drawn_page() {
  MERVANE_DSM_CONFIG=$(bench_scanner "$work/drawn.ini" FeederPages=1 WidthMm=210 HeightMm=297) \
    $1 bmp >&2
  mkdir "$work/page"
  mv "$work"/prog/page*.bmp "$work/page/"
  bench_scanner "$work/page.ini" "PageFolder=$work/page"
}

# bench_text_document <pages> <out.pdf>: a ghostscript document of that many
# A4 pages, each showing its number in Helvetica.
bench_text_document() {
  gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sPAPERSIZE=a4 -o "$2" \
    -c "/Helvetica findfont 24 scalefont setfont 1 1 $1 { 72 720 moveto 20 string cvs show showpage } for"
}

# paired <paired.py arguments>: the commands in turns, min and median, as
# Markdown table rows (bench/paired.py). RUNS sets the runs of each command.
paired() {
  /usr/bin/python3 "$bench_dir/paired.py" -n "${RUNS:-5}" "$@"
}

# bench_machine: the machine and its load, for the figures' heading.
bench_machine() {
  echo "$(date -u '+%Y-%m-%d %H:%M') UTC, $(nproc) cores, $(awk '/^MemTotal:/ { printf "%d", $2 / 1048576 }' /proc/meminfo) GiB," \
    "load average $(cut -d' ' -f1-3 /proc/loadavg)"
}

# bench_text_page <k> <out.ppm>: an A4 300 dpi page (2480 x 3508) of 40 lines
# of words, a grey ramp and a photo-like plasma area; page k always has the
# same words and pixels.
bench_text_page() {
  local words="Invoice statement account balance payment received scanned page sample \
document total amount number reference customer service period" text line
  text=$(for line in $(seq 1 40); do
    echo "$words" | tr ' ' '\n' | shuf -n 12 --random-source=<(yes "$1$line") | tr '\n' ' '
    echo
  done)
  convert -size 2480x3508 xc:white -font DejaVu-Sans -pointsize 34 -fill black \
    -annotate +180+260 "Page $1" -annotate +180+400 "$text" \
    \( -size 1800x160 gradient:black-white \) -geometry +340+2300 -composite \
    \( -size 1400x700 -seed "$1" plasma:tan-steelblue -blur 0x2 \) -geometry +540+2600 -composite \
    -depth 8 "$2"
}
