#!/usr/bin/env bash
# Regenerates the decoder fixtures with ImageMagick (an encoder independent of ours).
# Every image is 40 x 30 with a coloured quadrant in each corner: top left red,
# top right green, bottom left blue, bottom right yellow (white elsewhere).
set -euo pipefail
cd "$(dirname "$0")"
q() { convert -size 40x30 xc:white -fill red -draw "rectangle 0,0 19,14" -fill lime -draw "rectangle 20,0 39,14" \
        -fill blue -draw "rectangle 0,15 19,29" -fill yellow -draw "rectangle 20,15 39,29" "$@"; }
q -strip png24:rgb8.png
q -strip -depth 16 png48:rgb16.png
# Palette with a transparent pixel at (39, 0).
q -strip -alpha set -channel A -fx "i==39&&j==0?0:1" +channel png8:palette_trns.png
q -strip -colorspace gray -depth 16 png:grey16.png
q -strip -quality 90 jpeg:rgb.jpg
q -strip -colorspace gray -quality 90 jpeg:grey.jpg
q -strip -colorspace cmyk -quality 95 jpeg:cmyk.jpg
# Animation: the first frame is the quadrant image, the second solid black.
convert \( -size 40x30 xc:white -fill red -draw "rectangle 0,0 19,14" -fill lime -draw "rectangle 20,0 39,14" \
        -fill blue -draw "rectangle 0,15 19,29" -fill yellow -draw "rectangle 20,15 39,29" \) \
        \( -size 40x30 xc:black \) -strip -delay 10 -loop 0 gif:anim.gif
q -strip gif:still.gif
convert rgb8.png \( -size 40x30 xc:black \) -strip -delay 10 -loop 0 webp:anim.webp
q -strip -quality 90 webp:lossy.webp
q -strip -define webp:lossless=true webp:lossless.webp
q -strip -alpha off -depth 8 -compress lzw tiff:rgb.tif
q -strip -depth 16 -compress none -define tiff:endian=msb tiff:rgb16_mm.tif
q -strip bmp3:rgb24.bmp
q -strip -alpha set -define bmp:format=bmp4 bmp:rgba32.bmp
q -strip -type palette -compress RLE bmp3:rle8.bmp
q -strip bmp2:os2.bmp
