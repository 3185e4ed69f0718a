#!/bin/bash
# The PDF engine's codecs, whole processes beside the programs that do the same
# job, on the same files, the two commands of each pair run in turns:
#   LZW:     codecs_bench lzw-tiff page_lzw.tif out   beside  tiffcp -c none page_lzw.tif out.tif
#            (a 300 dpi A4 grey page, 2480 x 3508, one LZW strip written by tiffcp -c lzw)
#   ASCII85: codecs_bench ascii85 data.a85 out         beside  python3 base64.a85decode (64 MiB)
#   MD5:     codecs_bench md5 data.bin                 beside  md5sum data.bin (256 MiB)
#   RC4:     codecs_bench rc4 <key> data.bin out       beside  openssl enc -rc4 (256 MiB)
#
#   bench/codecs_bench.sh [build folder, default build-codecs-bench] [runs, default 7]
#                         [codecs, default "lzw ascii85 md5 rc4"]
# The build folder is configured here (Release, -DMERVANE_BENCH=ON) when it has
# no codecs_bench yet. Prints min and median seconds of each command and the
# ratio of the medians (reference / ours: above 1 means ours is faster).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-codecs-bench}
runs=${2:-7}
codecs=${3:-lzw ascii85 md5 rc4}
bench=$build/bin/codecs_bench
if [ ! -x "$bench" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMERVANE_BENCH=ON -DMERVANE_TESTS=OFF >/dev/null
  cmake --build "$build" --target codecs_bench -j"$(nproc)" >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A grey page as a scanner gives it: text lines, a grey ramp, a photo-like
# area and a little sensor noise.
draw=()
for line in $(seq 0 58); do
  draw+=(-draw "text 180,$((260 + line * 52)) 'Line $line of the page: scanned text, numbers 0123456789 and words.'")
done
convert -size 2480x3508 xc:white -fill black -font Liberation-Sans -pointsize 34 "${draw[@]}" \
  \( -size 1800x300 gradient:black-white \) -geometry +340+3300 -composite \
  \( -size 900x600 -seed 3 plasma: -colorspace gray \) -geometry +1400+2500 -composite \
  -seed 1 -attenuate 0.15 +noise Gaussian -colorspace gray -alpha off -depth 8 -compress none "$work/page.tif"
tiffcp -c lzw -r 3508 "$work/page.tif" "$work/page_lzw.tif"
head -c $((64 << 20)) /dev/urandom > "$work/data64.bin"
python3 -c "import base64, sys; open(sys.argv[2], 'wb').write(base64.a85encode(open(sys.argv[1], 'rb').read(), adobe=True, wrapcol=76))" \
  "$work/data64.bin" "$work/data64.a85"
head -c $((256 << 20)) /dev/urandom > "$work/data256.bin"
key=0102030405060708090a0b0c0d0e0f10

# The outputs agree before anything is timed.
"$bench" lzw-tiff "$work/page_lzw.tif" "$work/ours.raw"
convert "$work/page_lzw.tif" -depth 8 gray:"$work/theirs.raw"
cmp "$work/ours.raw" "$work/theirs.raw"
"$bench" ascii85 "$work/data64.a85" "$work/ours.bin"
cmp "$work/ours.bin" "$work/data64.bin"
[ "$("$bench" md5 "$work/data256.bin")" = "$(md5sum "$work/data256.bin")" ]
"$bench" rc4 $key "$work/data256.bin" "$work/ours.rc4"
openssl enc -rc4 -K $key -provider legacy -provider default -in "$work/data256.bin" -out "$work/theirs.rc4"
cmp "$work/ours.rc4" "$work/theirs.rc4"
rm -f "$work/ours."* "$work/theirs."*

# Seconds since the $EPOCHREALTIME reading given.
elapsed() { awk -v now="$EPOCHREALTIME" -v start="$1" 'BEGIN { printf "%.6f", now - start }'; }

# paired <title> <our command> -- <reference command>: the two commands in
# turns, `runs` times each; min and median of each and the ratio of medians.
paired() {
  local title=$1
  shift
  local ours=() theirs=()
  while [ "$1" != -- ]; do ours+=("$1"); shift; done
  shift
  theirs=("$@")
  local a=() b=() start
  for _ in $(seq "$runs"); do
    start=$EPOCHREALTIME
    "${ours[@]}" >/dev/null
    a+=("$(elapsed "$start")")
    start=$EPOCHREALTIME
    "${theirs[@]}" >/dev/null
    b+=("$(elapsed "$start")")
  done
  local stats
  stats() { printf '%s\n' "$@" | sort -n | awk '{ t[NR] = $1 } END { printf "%.3f %.3f", t[1], t[int((NR + 1) / 2)] }'; }
  read -r amin amed <<<"$(stats "${a[@]}")"
  read -r bmin bmed <<<"$(stats "${b[@]}")"
  printf '%-8s ours min %s s, median %s s | reference min %s s, median %s s | ratio %.2f\n' \
    "$title" "$amin" "$amed" "$bmin" "$bmed" "$(awk -v a="$amed" -v b="$bmed" 'BEGIN { print b / a }')"
}

for codec in $codecs; do
  case $codec in
    lzw)
      paired LZW "$bench" lzw-tiff "$work/page_lzw.tif" "$work/out.raw" -- \
        tiffcp -c none -r 3508 "$work/page_lzw.tif" "$work/out.tif"
      # The decode alone, in process, in turns with libtiff's on the same strip.
      "$bench" lzw-turns "$work/page_lzw.tif" $((runs * 3))
      ;;
    ascii85)
      paired ASCII85 "$bench" ascii85 "$work/data64.a85" "$work/out.bin" -- \
        python3 -c "import base64, sys; open(sys.argv[2], 'wb').write(base64.a85decode(open(sys.argv[1], 'rb').read(), adobe=True))" \
        "$work/data64.a85" "$work/out.py"
      ;;
    md5) paired MD5 "$bench" md5 "$work/data256.bin" -- md5sum "$work/data256.bin" ;;
    rc4)
      paired RC4 "$bench" rc4 $key "$work/data256.bin" "$work/out.rc4" -- \
        openssl enc -rc4 -K $key -provider legacy -provider default -in "$work/data256.bin" -out "$work/out.ossl"
      ;;
  esac
done
