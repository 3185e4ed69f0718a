#!/bin/bash
# The PDF engine's codecs, whole processes beside the programs that do the same
# job, on the same files, the two commands of each pair run in turns:
#   LZW:     codecs_bench lzw-tiff page_lzw.tif out   beside  tiffcp -c none page_lzw.tif out.tif
#            (a 300 dpi A4 grey page, 2480 x 3508, one LZW strip written by tiffcp -c lzw)
#   ASCII85: codecs_bench ascii85 data.a85 out         beside  python3 base64.a85decode (16 MiB)
#   MD5:     codecs_bench md5 data.bin                 beside  md5sum data.bin (256 MiB)
#   RC4:     codecs_bench rc4 <key> data.bin out       beside  openssl enc -rc4 (256 MiB)
#
#   bench/codecs_bench.sh [build folder, default build-codecs-bench] [runs, default 5]
#                         [codecs, default "lzw ascii85 md5 rc4"]
# Paired runs (bench/paired.py): min and median of each command and the ratios
# ours / reference (below 1 means ours is faster).
source "$(dirname "$0")/lib.sh"
build=${1:-build-codecs-bench}
export RUNS=${2:-${RUNS:-5}}
codecs=${3:-lzw ascii85 md5 rc4}
bench_build "$build" codecs_bench
bench=$build/bin/codecs_bench
bench_work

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
head -c $((16 << 20)) /dev/urandom > "$work/data16.bin"
python3 -c "import base64, sys; open(sys.argv[2], 'wb').write(base64.a85encode(open(sys.argv[1], 'rb').read(), adobe=True, wrapcol=76))" \
  "$work/data16.bin" "$work/data16.a85"
head -c $((256 << 20)) /dev/urandom > "$work/data256.bin"
key=0102030405060708090a0b0c0d0e0f10

# The outputs agree before anything is timed.
"$bench" lzw-tiff "$work/page_lzw.tif" "$work/ours.raw"
convert "$work/page_lzw.tif" -depth 8 gray:"$work/theirs.raw"
cmp "$work/ours.raw" "$work/theirs.raw"
"$bench" ascii85 "$work/data16.a85" "$work/ours.bin"
cmp "$work/ours.bin" "$work/data16.bin"
[ "$("$bench" md5 "$work/data256.bin")" = "$(md5sum "$work/data256.bin")" ]
"$bench" rc4 $key "$work/data256.bin" "$work/ours.rc4"
openssl enc -rc4 -K $key -provider legacy -provider default -in "$work/data256.bin" -out "$work/theirs.rc4"
cmp "$work/ours.rc4" "$work/theirs.rc4"
rm -f "$work/ours."* "$work/theirs."*

bench_machine
for codec in $codecs; do
  case $codec in
    lzw)
      paired --name "LZW page: \`codecs_bench lzw-tiff\`" "$bench lzw-tiff $work/page_lzw.tif $work/out.raw" \
        --name "\`tiffcp -c none\`" "tiffcp -c none -r 3508 $work/page_lzw.tif $work/out.tif"
      # The decode alone, in process, in turns with libtiff's on the same strip.
      "$bench" lzw-turns "$work/page_lzw.tif" $((RUNS * 3))
      ;;
    ascii85)
      paired --name "ASCII85 16 MiB: \`codecs_bench ascii85\`" "$bench ascii85 $work/data16.a85 $work/out.bin" \
        --name "Python \`base64.a85decode\`" \
        "python3 -c \"import base64, sys; open(sys.argv[2], 'wb').write(base64.a85decode(open(sys.argv[1], 'rb').read(), adobe=True))\" $work/data16.a85 $work/out.py"
      ;;
    md5)
      paired --name "MD5 256 MiB: \`codecs_bench md5\`" "$bench md5 $work/data256.bin" \
        --name "\`md5sum\`" "md5sum $work/data256.bin"
      ;;
    rc4)
      paired --name "RC4 256 MiB: \`codecs_bench rc4\`" "$bench rc4 $key $work/data256.bin $work/out.rc4" \
        --name "\`openssl enc -rc4\`" \
        "openssl enc -rc4 -K $key -provider legacy -provider default -in $work/data256.bin -out $work/out.ossl"
      ;;
  esac
done
