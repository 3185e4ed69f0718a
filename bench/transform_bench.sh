#!/bin/bash
# Error diffusion of an A4 300 dpi true-colour page to black and white: a whole
# run of ours (load the BMP, diffuse, write the BMP) beside ImageMagick's
#   convert page.bmp -dither FloydSteinberg -monochrome out.bmp
# on the same page, each the median of several runs, then the in-process
# Google Benchmark figures of the crop and the two diffusions.
#
#   bench/transform_bench.sh [build folder] [runs]
# The build folder must have been configured with -DMERVANE_BENCH=ON and
# -DCMAKE_BUILD_TYPE=Release (default: build-bench).
set -euo pipefail

build=${1:-build-bench}
runs=${2:-7}
bench="$build/bin/transform_bench"
[ -x "$bench" ] || { echo "no $bench: build the transform_bench target first" >&2; exit 1; }
magick=/usr/bin/convert
[ -x "$magick" ] || magick=convert

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bench" page "$work/page.bmp"

# Median wall-clock seconds of `runs` runs of the command.
median() {
  local times=()
  for _ in $(seq "$runs"); do
    /usr/bin/time -f %e -o "$work/time" "$@" >/dev/null 2>&1
    times+=("$(tail -1 "$work/time")")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'
}

ours=$(median "$bench" diffuse "$work/page.bmp" "$work/ours.bmp")
theirs=$(median "$magick" "$work/page.bmp" -dither FloydSteinberg -monochrome "$work/magick.bmp")
echo "ours:        $bench diffuse page.bmp out.bmp                         ${ours} s"
echo "ImageMagick: convert page.bmp -dither FloydSteinberg -monochrome out.bmp  ${theirs} s"
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "ratio (ImageMagick / ours): %.1f\n", b / a }'
"$bench" --benchmark_min_time=2
