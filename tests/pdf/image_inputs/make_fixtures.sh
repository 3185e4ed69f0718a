#!/usr/bin/env bash
# Makes the TIFF, PNG and GIF fixtures of the image-input tests with tools that
# nobody here wrote (PIL, libtiff's tiffcp, ImageMagick). The files are small
# and checked in; run this again only to change them.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Base pictures: a black-and-white page with shapes and text-like marks (odd
# width, so rows end inside a byte), a grey ramp and an RGB pattern.
/usr/bin/python3 - "$work" <<'PY'
import sys
from PIL import Image, ImageDraw
work = sys.argv[1]
bw = Image.new("1", (203, 150), 1)
d = ImageDraw.Draw(bw)
d.rectangle((10, 10, 60, 40), fill=0)
d.ellipse((80, 20, 190, 130), outline=0, width=3)
for i in range(0, 200, 7):
    d.line((i, 140, i + 5, 149), fill=0)
for y in range(50, 120, 9):
    d.text((12, y), "Mervane %d" % y, fill=0)
bw.save(work + "/bw.tif")
bw2 = bw.transpose(Image.Transpose.FLIP_LEFT_RIGHT)
bw2.save(work + "/bw2.tif")
bw3 = bw.transpose(Image.Transpose.FLIP_TOP_BOTTOM)
bw3.save(work + "/bw3.tif")
rgb = Image.new("RGB", (61, 47))
rgb.putdata([((x * 37 + y * 11) & 255, (x * 5 + y * 53) & 255, (x * 71 + y * 29 + 100) & 255)
             for y in range(47) for x in range(61)])
rgb.save(work + "/rgb.tif")
rgb.save(work + "/rgb.png")
grey = Image.new("L", (61, 47))
grey.putdata([(x * 4 + y * 3) & 255 for y in range(47) for x in range(61)])
grey.save(work + "/grey.tif")
PY

# TIFF: CCITT pages, both byte orders, fill orders, strips, minimum-is-black,
# several pages; LZW with and without differencing, PackBits, uncompressed.
tiffcp -c g4 "$work/bw.tif" tiff_g4.tif
tiffcp -B -c g4 "$work/bw.tif" tiff_g4_be.tif
tiffcp -c g4 -f lsb2msb "$work/bw.tif" tiff_g4_lsb2msb.tif
tiffcp -c g4 -r 30 "$work/bw.tif" tiff_g4_strips.tif
# Strips whose share of the height is not a 4-decimal number.
tiffcp -c g4 -r 40 "$work/bw.tif" tiff_g4_strips40.tif
tiffcp -c g3 "$work/bw.tif" tiff_g3.tif
tiffcp -c g3:2d "$work/bw.tif" tiff_g3_2d.tif
tiffcp -B -c g3:2d -r 75 "$work/bw.tif" tiff_g3_2d_be_strips.tif
tiffcp -c g4 "$work/bw.tif" "$work/bw2.tif" "$work/bw3.tif" tiff_g4_pages.tif
convert "$work/bw.tif" -define quantum:polarity=min-is-black -compress Group4 tiff_g4_minblack.tif
convert "$work/bw.tif" -compress Group4 tiff_g4_minwhite.tif
convert "$work/bw.tif" "$work/bw2.tif" -compress Group4 tiff_g4_magick_pages.tif
tiffcp -c none "$work/bw.tif" tiff_bw_none.tif
tiffcp -c lzw:2 "$work/rgb.tif" tiff_rgb_lzw2.tif
tiffcp -c lzw "$work/rgb.tif" tiff_rgb_lzw.tif
tiffcp -B -c lzw:2 -r 5 "$work/rgb.tif" tiff_rgb_lzw2_be_strips.tif
tiffcp -c lzw:2 "$work/grey.tif" tiff_grey_lzw2.tif
tiffcp -c packbits "$work/rgb.tif" tiff_rgb_packbits.tif
tiffcp -c packbits -r 7 "$work/grey.tif" tiff_grey_packbits.tif
tiffcp -c none -r 10 "$work/rgb.tif" tiff_rgb_none.tif
tiffcp -B -c none "$work/grey.tif" tiff_grey_none_be.tif

# PNG: every colour type and bit depth, with and without alpha, interlaced.
/usr/bin/python3 - "$work" <<'PY'
import sys
from PIL import Image
work = sys.argv[1]
rgb = Image.open(work + "/rgb.png")
w, h = rgb.size
rgb.save("png_rgb8.png")
rgba = rgb.copy()
rgba.putalpha(Image.new("L", rgb.size, 0).point(lambda v: v) if False else
              Image.frombytes("L", rgb.size, bytes((x * 9 + y) & 255 for y in range(h) for x in range(w))))
rgba.save("png_rgba8.png")
grey = rgb.convert("L")
grey.save("png_grey8.png")
la = grey.copy().convert("LA")
la.putalpha(Image.frombytes("L", rgb.size, bytes((x + y * 5) & 255 for y in range(h) for x in range(w))))
la.save("png_greyalpha8.png")
grey16 = Image.frombytes("I;16", rgb.size, b"".join(((x * 1000 + y * 700) & 0xFFFF).to_bytes(2, "little")
                                                     for y in range(h) for x in range(w)))
grey16.save("png_grey16.png")
for bits, colours in ((1, 2), (2, 4), (4, 16), (8, 200)):
    p = rgb.quantize(colours)
    p.save("png_palette%d.png" % bits, bits=bits)
bw = grey.point(lambda v: 255 if v > 127 else 0).convert("1")
bw.save("png_grey1.png")
PY
convert png_grey8.png -colorspace Gray -depth 2 png_grey2.png
convert png_grey8.png -colorspace Gray -depth 4 png_grey4.png
# 16-bit samples that use all 16 bits (ImageMagick keeps 8 bits otherwise).
convert -size 61x47 gradient:red-blue PNG48:png_rgb16.png
convert -size 61x47 gradient:red-blue \( -size 47x61 gradient:black-white -rotate 90 \) -alpha off \
  -compose CopyOpacity -composite PNG64:png_rgba16.png
convert -size 61x47 gradient: \( -size 47x61 gradient:black-white -rotate 90 \) -alpha off \
  -compose CopyOpacity -composite -define png:color-type=4 -define png:bit-depth=16 png_greyalpha16.png
convert png_rgb8.png -interlace PNG png_rgb8_interlaced.png
convert png_rgba8.png -interlace PNG png_rgba8_interlaced.png
convert png_grey8.png -interlace PNG png_grey8_interlaced.png
convert png_grey1.png -interlace PNG -define png:bit-depth=1 png_grey1_interlaced.png
convert png_palette8.png -interlace PNG png_palette8_interlaced.png
convert png_grey4.png -interlace PNG png_grey4_interlaced.png
convert png_rgb16.png -interlace PNG png_rgb16_interlaced.png

# GIF: global table, interlaced, and an animation whose second frame carries
# its own (local) table.
/usr/bin/python3 - "$work" <<'PY'
import sys
from PIL import Image
work = sys.argv[1]
rgb = Image.open(work + "/rgb.png")
p = rgb.quantize(64)
p.save("gif_global.gif", interlace=False)
p.save("gif_interlaced.gif", interlace=True)
q = rgb.transpose(Image.Transpose.ROTATE_180).quantize(32)
p.save("gif_two_frames.gif", save_all=True, append_images=[q], interlace=False)
PY

# TIFF palette pages (ImageMagick writes palette images this way), 4-bit and
# white-is-zero grey pages.
convert png_palette8.png -compress lzw tiff_palette8_lzw.tif
convert png_palette4.png -compress lzw tiff_palette4_lzw.tif
tiffcp -c packbits tiff_palette8_lzw.tif tiff_palette8_packbits.tif
convert png_grey4.png -depth 4 -compress none tiff_grey4_none.tif
convert png_grey8.png -define quantum:polarity=min-is-white -compress lzw tiff_grey_minwhite_lzw.tif

# JPEG pages of a few sizes and colour spaces (ImageMagick's writer): RGB and
# grey with a JFIF density in dots per inch, and CMYK.
convert -size 320x200 -seed 7 plasma:fractal -density 100 -units PixelsPerInch -quality 85 jpeg_rgb.jpg
convert -size 203x150 gradient:black-white -colorspace Gray -density 72 -units PixelsPerInch \
  -quality 75 jpeg_grey.jpg
convert -size 64x48 gradient:cyan-yellow -colorspace CMYK -quality 90 jpeg_cmyk.jpg
