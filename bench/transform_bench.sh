#!/usr/bin/env bash
# Error diffusion of an A4 300 dpi true-colour page to black and white: a whole
# run of ours (load the BMP, diffuse, write the BMP) beside ImageMagick's
#   convert page.bmp -dither FloydSteinberg -monochrome out.bmp
# on the same page, in paired runs (bench/paired.py), then the in-process
# Google Benchmark figures of the crop and the two diffusions.
# Usage: bench/transform_bench.sh [build folder, default build-bench] [runs, default 5]
source "$(dirname "$0")/lib.sh"
build=${1:-build-bench}
export RUNS=${2:-${RUNS:-5}}
bench_build "$build" transform_bench
bench=$build/bin/transform_bench
bench_work
"$bench" page "$work/page.bmp"

bench_machine
paired --name "\`transform_bench diffuse page.bmp out.bmp\`" "$bench diffuse $work/page.bmp $work/ours.bmp" \
  --name "\`convert page.bmp -dither FloydSteinberg -monochrome out.bmp\`" \
  "/usr/bin/convert $work/page.bmp -dither FloydSteinberg -monochrome $work/magick.bmp"
"$bench" --benchmark_min_time=2
