#!/usr/bin/env bash
# Hostile inputs against `vantoreel-cli convert`: how long they take and how
# much memory at most.
#
#   1. a named pipe, a socket and /dev/urandom as picture and as reel
#                                 (target: each refused in under a second)
#   2. 66-byte 1-bit BMPs declaring 20,000,000 x 1 and 2,147,483,647 x 1 pixels
#                                 (target: peak under 64 MiB)
#   3. a 16384 x 16384 progressive JPEG and eight 8192 x 8192 RGBA PNGs of
#      261 KB each, together at -j 8, under the default budget and under
#      --max-memory 1G            (target: peak within the budget)
#   4. closed and broken standard descriptors: a conversion with warnings run
#      with standard error closed (no restart) and into a pipe nobody reads,
#      info, --help and the dry run into /dev/full, extract over a planted link
#      and over the frames of a longer reel (target: the same reel as a normal
#      run, the link's file untouched, status 3 for the lost output)
#   5. 5 KB of empty progressive scans (499 of them) over 4096 x 4096 and
#      1024 x 1024 pixels as a JPEG file, a JNG file and an MNG holding the JNG
#      image, --frames all for the MNG (target: each refused or read in under a
#      second)
#   6. 16- and 32-bit BMPs of 118 bytes declaring 8192 x 8192 pixels
#                                 (target: under 0.1 s and 64 MiB)
#   7. animations with --frames all: a 9400 x 9400 GIF screen with 10,000
#      images of 1 x 1 (the frame work limit takes 194 frames; also with
#      --max-frames 200), and 10,000 frames of a 480 x 272 GIF, alone and
#      behind a still picture at -j 2 under --max-memory 300M (target: a
#      small image costs no copy of the screen; peak far below the 2.6 GB
#      of all the frames; the dry run as fast as counting)
#
# Usage: bench/bench_hostile.sh        Environment: VT_CLI=path/to/vantoreel-cli
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="${BENCH_DIR:-${TMPDIR:-/tmp}/vantoreel-hostile}"
bash "$root/scripts/install-deps.sh" build bench tools

cli="${VT_CLI:-}"
if [ -z "$cli" ]; then
  (cd "$root" && cmake --preset release >/dev/null && cmake --build --preset release --target vantoreel-cli)
  cli="$root/build/release/src/cli/vantoreel-cli"
fi
cli="$(realpath "$cli")"
rm -rf "$work"
mkdir -p "$work"
cd "$work"

python3 - <<'PY'
import os, socket, struct, zlib

def bmp1(w, h, name):
    # 1 bit a pixel, two colours, 4 bytes of pixels: the rest of the rows is missing
    pal = b'\x00\x00\x00\x00\xff\xff\xff\x00'
    data = b'\xaa\x55\xaa\x55'
    off = 14 + 40 + len(pal)
    head = b'BM' + struct.pack('<IHHI', off + len(data), 0, 0, off)
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 1, 0, 0, 2835, 2835, 2, 0)
    open(name, 'wb').write(head + info + pal + data)

def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))

def flat_rgba_png(w, h, name):
    z = zlib.compressobj(9)
    row = b'\x00' * (1 + 4 * w)
    idat = b''.join(z.compress(row) for _ in range(h)) + z.flush()
    ihdr = struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)
    open(name, 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + chunk(b'IDAT', idat) +
                           chunk(b'IEND', b''))

def gif(w, h, images, name):
    # images: (left, top, width, height, index); uncompressed LZW: a clear
    # code before every 2 codes keeps the code size at 3 bits
    out = bytearray(b'GIF89a' + struct.pack('<HHBBB', w, h, 0xF1, 0, 0))
    out += bytes([0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255])
    for left, top, iw, ih, v in images:
        out += b'\x21\xf9\x04\x04\x00\x00\x00\x00'  # keep the frame, no transparency
        out += b'\x2c' + struct.pack('<HHHHB', left, top, iw, ih, 0)
        codes = []
        for i in range(iw * ih):
            if i % 2 == 0:
                codes.append(4)
            codes.append(v)
        codes.append(5)
        acc = n = 0
        data = bytearray()
        for c in codes:
            acc |= c << n
            n += 3
            while n >= 8:
                data.append(acc & 255)
                acc >>= 8
                n -= 8
        if n:
            data.append(acc & 255)
        out += b'\x02'
        for i in range(0, len(data), 255):
            out += bytes([len(data[i:i + 255])]) + data[i:i + 255]
        out += b'\x00'
    out += b'\x3b'
    open(name, 'wb').write(out)

gif(9400, 9400, [(i * 37 % 9400, i * 53 % 9400, 1, 1, 1 + i % 3) for i in range(10000)],
    'screen-9400.gif')
gif(480, 272, [(i * 37 % 464, i * 53 % 256, 16, 16, 1 + i % 3) for i in range(10000)],
    'frames-10000.gif')
bmp1(20000000, 1, 'wide-20m.bmp')
bmp1(2147483647, 1, 'wide-2g.bmp')
flat_rgba_png(8192, 8192, 'rgba-0.png')
for i in range(1, 8):
    os.link('rgba-0.png', 'rgba-%d.png' % i)
os.mkfifo('pipe.png')
s = socket.socket(socket.AF_UNIX)
s.bind('socket.png')

def empty_scans(w, h, n):
    # A progressive grey JPEG whose scans carry no data: each still walks the picture.
    def seg(m, p):
        return bytes([0xFF, m]) + struct.pack('>H', len(p) + 2) + bytes(p)
    out = b'\xff\xd8' + seg(0xDB, [0] + [1] * 64)
    out += seg(0xC2, [8, h >> 8, h & 255, w >> 8, w & 255, 1, 1, 0x11, 0])
    for t in (0x00, 0x10):
        out += seg(0xC4, [t, 1] + [0] * 16)
    out += seg(0xDA, [1, 1, 0, 0, 0, 0])
    for _ in range(1, n):
        out += seg(0xDA, [1, 1, 0, 1, 63, 0])
    return out + b'\xff\xd9'

def jng_chunks(w, h, jpeg):
    out = chunk(b'JHDR', struct.pack('>II', w, h) + bytes([8, 8, 8, 8, 0, 0, 0, 0]))
    for i in range(0, len(jpeg), 1000):
        out += chunk(b'JDAT', jpeg[i:i + 1000])
    return out + chunk(b'IEND', b'')

for side in (4096, 1024):
    jpeg = empty_scans(side, side, 499)
    open('scans-%d.jpg' % side, 'wb').write(jpeg)
    open('scans-%d.jng' % side, 'wb').write(b'\x8bJNG\r\n\x1a\n' + jng_chunks(side, side, jpeg))
    mhdr = struct.pack('>7I', side, side, 1, 0, 0, 0, 1)
    open('scans-%d.mng' % side, 'wb').write(b'\x8aMNG\r\n\x1a\n' + chunk(b'MHDR', mhdr) +
                                            jng_chunks(side, side, jpeg) + chunk(b'MEND', b''))

def bmp_direct(bits, name):
    # 8192 x 8192 at 16 or 32 bits a pixel, 64 bytes of pixels
    data = bytes(range(64))
    head = b'BM' + struct.pack('<IHHI', 54 + len(data), 0, 0, 54)
    info = struct.pack('<IiiHHIIiiII', 40, 8192, 8192, 1, bits, 0, 0, 2835, 2835, 0, 0)
    open(name, 'wb').write(head + info + data)

bmp_direct(16, 'rgb16-8192.bmp')
bmp_direct(32, 'rgb32-8192.bmp')
PY
python3 -c "
import sys
w = h = 16384
sys.stdout.buffer.write(b'P5\n%d %d\n255\n' % (w, h))
row = bytes((x * 7) & 255 for x in range(w))
for _ in range(h): sys.stdout.buffer.write(row)
" | cjpeg -progressive -quality 50 >progressive-16k.jpg

measure() {  # label, command...
  local label=$1
  shift
  /usr/bin/time -f "%e %M" -o time.txt "$@" >/dev/null 2>err.txt || true
  read -r secs kb < <(tail -n 1 time.txt)
  printf '%-44s %7s s %9s KiB peak  %s\n' "$label" "$secs" "$kb" "$(head -c 90 err.txt | tr '\n' ' ')"
}

echo "== refused at once"
for odd in pipe.png socket.png /dev/urandom; do
  measure "convert $odd" timeout 10 "$cli" convert -q -o r.vtl "$odd"
  measure "info $odd" timeout 10 "$cli" info "$odd"
  measure "extract $odd" timeout 10 "$cli" extract "$odd" frames
done
echo "== wide pictures"
measure "wide-20m.bmp" "$cli" convert -q -o r.vtl wide-20m.bmp
measure "wide-2g.bmp" "$cli" convert -q -o r.vtl wide-2g.bmp
echo "== progressive scans in JPEG, JNG and MNG"
for side in 4096 1024; do
  for f in scans-$side.jpg scans-$side.jng scans-$side.mng; do
    measure "$f" timeout 600 "$cli" convert -q -o r.vtl "$f"
  done
  measure "scans-$side.mng --frames all" timeout 600 "$cli" convert -q --frames all -o r.vtl \
    "scans-$side.mng"
done
echo "== 16- and 32-bit BMPs declaring 8192 x 8192 in 118 bytes"
measure "rgb16-8192.bmp" "$cli" convert -q -o r.vtl rgb16-8192.bmp
measure "rgb32-8192.bmp" "$cli" convert -q -o r.vtl rgb32-8192.bmp
echo "== the hostile set at -j 8"
set_files=(progressive-16k.jpg rgba-*.png wide-20m.bmp wide-2g.bmp)
measure "-j 8 (default budget)" "$cli" convert -q -j 8 -o d.vtl "${set_files[@]}"
measure "-j 8 --max-memory 1G" "$cli" convert -q -j 8 --max-memory 1G -o e.vtl "${set_files[@]}"
measure "-j 2 --max-memory 1G" "$cli" convert -q -j 2 --max-memory 1G -o f.vtl "${set_files[@]}"
cmp d.vtl e.vtl && cmp d.vtl f.vtl && echo "reels identical for every -j and budget"

echo "== closed and broken standard descriptors"
python3 -c "
import sys
w, h = 2048, 1536
sys.stdout.buffer.write(b'P5\\n%d %d\\n255\\n' % (w, h))
for y in range(h): sys.stdout.buffer.write(bytes(((x ^ y) * 5) & 255 for x in range(w)))
" | cjpeg -quality 80 >whole.jpg
head -c "$(($(stat -c %s whole.jpg) / 2))" whole.jpg >cut.jpg
printf 'x' >not-a-picture.png
noisy=(cut.jpg not-a-picture.png wide-20m.bmp cut.jpg)
export GLIBC_TUNABLES=glibc.malloc.hugetlb=0 # the first process writes the reel: no restart
measure "messages to a file" "$cli" convert -q -o n.vtl "${noisy[@]}"
/usr/bin/time -f "%e %M" -o time.txt sh -c 'exec "$@" 2>&-' sh "$cli" convert -q -o c.vtl "${noisy[@]}" &&
  status=0 || status=$?
read -r secs kb < <(tail -n 1 time.txt)
printf '%-44s %7s s %9s KiB peak  status %s, %s\n' "standard error closed" "$secs" "$kb" "$status" \
  "$(cmp -s n.vtl c.vtl && echo "reel identical" || echo "REEL DIFFERS")"
unset GLIBC_TUNABLES
/usr/bin/time -f "%e %M" -o time.txt sh -c '"$@" 2>&1 | true' sh \
  "$cli" convert -o p.vtl "${noisy[@]}" || true
read -r secs kb < <(tail -n 1 time.txt)
printf '%-44s %7s s %9s KiB peak  %s\n' "standard error a pipe nobody reads" "$secs" "$kb" \
  "$(cmp -s n.vtl p.vtl && echo "reel identical" || echo "REEL DIFFERS OR MISSING")"
for what in "info n.vtl" "--help" "convert --dry-run cut.jpg"; do
  # shellcheck disable=SC2086
  "$cli" $what >/dev/full 2>err.txt && status=0 || status=$?
  printf '%-44s status %s  %s\n' "$what >/dev/full" "$status" "$(tail -n 1 err.txt | head -c 70)"
done
mkdir -p frames-link
echo keep >precious.txt
ln -sf "$PWD/precious.txt" frames-link/frame-0000.png
measure "extract over a planted link" "$cli" extract n.vtl frames-link
printf '%-44s %s\n' "  the link's file" \
  "$([ "$(head -c 5 precious.txt)" = keep ] && echo untouched || echo OVERWRITTEN)"
"$cli" extract d.vtl frames-left >/dev/null 2>&1 || true
measure "extract a shorter reel over longer frames" "$cli" extract n.vtl frames-left
measure "  the same with --force" "$cli" extract --force n.vtl frames-left
printf '%-44s %s\n' "  frame files left" "$(find frames-left -name 'frame-*.png' | wc -l)"

echo "== animations (--frames all)"
measure "9400^2 screen, 10,000 1x1 images" "$cli" convert -q --frames all -o g.vtl screen-9400.gif
measure "  the same, --max-frames 200" "$cli" convert -q --frames all --max-frames 200 -o h.vtl \
  screen-9400.gif
measure "  its dry run" "$cli" convert --dry-run --frames all screen-9400.gif
measure "10,000 frames of 480x272" "$cli" convert -q --frames all -o i.vtl frames-10000.gif
measure "  behind a picture, -j 2 --max-memory 300M" "$cli" convert -q --frames all -j 2 \
  --max-memory 300M -o j.vtl wide-20m.bmp frames-10000.gif
measure "  its dry run" "$cli" convert --dry-run --frames all frames-10000.gif
