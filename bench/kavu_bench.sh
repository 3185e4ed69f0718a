#!/usr/bin/env bash
# Whole runs of kavu on a 10-page feeder batch at 300 dpi colour from the
# virtual scanner, beside the Debian tools on the same pages:
#   - JPEG output vs cjpeg -quality 85 on the 10 raw pages;
#   - "tif Mono" output vs ImageMagick -dither FloydSteinberg -monochrome
#     -compress Group4 on the 10 raw pages;
#   - kavu's peak memory (maximum resident set) for 10 and 40 pages against one
#     raw page.
# Each timing is the median of $RUNS runs (default 5). The raw pages are the
# batch written as BMP by kavu itself (the scanned bitmaps unconverted), so
# both sides get the same pixels. A kavu run also includes the acquisition
# (the virtual scanner draws every page), which the tools do not pay for.
# Usage: bench/kavu_bench.sh [build folder, default build-kavu-bench]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-kavu-bench}
runs=${RUNS:-5}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMERVANE_TESTS=OFF >/dev/null
cmake --build "$build" --target kavu twain_dsm -j"$(nproc)" >/dev/null 2>&1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A program folder as installed: kavu and the platform library side by side.
mkdir -p "$work/prog" "$work/raw"
cp "$build/bin/kavu" "$build/bin/libplatform.so" "$work/prog/"
export MERVANE_SYSTEM_DIR=$(cd "$build/bin" && pwd)
pages_config() {
  printf '[SANE]\nEnabled=0\n[DSM]\nSources=1\n[Source0]\nProductName=Bench\nFeederPages=%d\n' "$1" \
    >"$work/dsm$1.ini"
  echo "$work/dsm$1.ini"
}
export MERVANE_DSM_CONFIG=$(pages_config 10)

# Seconds of one run of the command, wall clock.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
median() {
  local values=()
  for _ in $(seq "$runs"); do values+=("$(seconds "$@")"); done
  printf '%s\n' "${values[@]}" | sort -g | awk '{ v[NR] = $1 } END { printf "%.3f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
kavu() { "$work/prog/kavu" resolution 300 "$@"; }
cjpeg_all() { for f in "$work"/raw/page*.bmp; do cjpeg -quality 85 -outfile "$f.jpg" "$f"; done; }
convert_all() {
  for f in "$work"/raw/page*.bmp; do
    /usr/bin/convert "$f" -dither FloydSteinberg -monochrome -compress Group4 "$f.tif"
  done
}

kavu bmp
grep -q "Pages=10" "$work/prog/vx_done.dat"
mv "$work"/prog/page*.bmp "$work/raw/"
raw_bytes=$(stat -c %s "$work/raw/page001.bmp")

bmp=$(median kavu bmp)
jpg=$(median kavu jpg)
cjpeg=$(median cjpeg_all)
mono=$(median kavu tif Mono)
im=$(median convert_all)
ratio() { echo "scale=2; $1 / $2" | bc -l; }

peak_kb() {
  MERVANE_DSM_CONFIG=$(pages_config "$1") /usr/bin/time -f %M "$work/prog/kavu" resolution 300 "${@:2}" \
    2>&1 >/dev/null | tail -1
}
peak10=$(peak_kb 10 jpg)
peak40=$(peak_kb 40 jpg)
peak40mono=$(peak_kb 40 tif Mono)
raw_kb=$((raw_bytes / 1024))

cat <<EOF
10 pages, 300 dpi colour, median of $runs runs (seconds):
| run | seconds | ratio |
|---|---|---|
| kavu bmp (acquisition + 10 raw pages written) | $bmp | |
| kavu jpg | $jpg | $(ratio "$jpg" "$cjpeg") x cjpeg |
| cjpeg -quality 85, 10 pages | $cjpeg | |
| kavu tif Mono | $mono | $(ratio "$mono" "$im") x convert |
| convert -dither FloydSteinberg -monochrome -compress Group4, 10 pages | $im | |

Peak memory (maximum resident set, KiB); one raw page is $raw_kb KiB:
| run | KiB | x one raw page |
|---|---|---|
| jpg, 10 pages | $peak10 | $(ratio "$peak10" "$raw_kb") |
| jpg, 40 pages | $peak40 | $(ratio "$peak40" "$raw_kb") |
| tif Mono, 40 pages | $peak40mono | $(ratio "$peak40mono" "$raw_kb") |
EOF
