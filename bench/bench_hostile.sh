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
#   8. --orient on a 9400 x 9400 JPEG of orientation 6 and a 16384 x 16384 grey
#      one (against the same without --orient), eight 4000 x 3000 JPEG 2000
#      files of 57 KB at -j 8, and a 6000 x 4000 DNG, each under a small budget
#                                 (target: the turn costs about a copy; peak at
#                                 most the budget + 96 MiB, or the picture is
#                                 refused, in the dry run too)
#   9. reels as inputs: a 2,000-frame reel (522 MB, sparse), alone at -j 4 and
#      twice behind a picture under --max-memory 64M, its dry run with a
#      selection, and a header counting 4,294,967,295 frames over a file of
#      one                        (target: peak flat, a few frames above a
#                                 picture's run; the count bounded by the file)
#  10. videos: a concat list and an HLS playlist naming a real clip (named as
#      videos), a cut and a spoilt clip, a YUV4MPEG2 stream declaring
#      10,000 x 10,000 frames, and 1,000,000 frames of 2 x 2 (every frame, and
#      --fps 1 over their 1,000 s), and its dry run
#                                 (target: the lists refused without reading
#                                 the clip, the rest refused or bounded: peak
#                                 under 128 MiB)
#      A damaged MPEG-4 AVI with B-frames converted 10 times (target: one reel),
#      the same clip undamaged whole and at --fps 5 (target: 200 and 40
#      frames), 8192 x 8192 clips (yuv444p10le and yuv420p) and a transport
#      stream of 64 x 64 frames, then 8192 x 8192, at --max-memory 64M, and
#      YUV4MPEG2 headers of 16384 x 16384 and 8192 x 8194
#                                 (target: peak at most the budget + 96 MiB,
#                                 dry run included; the reasons named)
#  11. inputs in proportion: 1,000,000 names in --files-from (a file and a
#      pipe) under --max-memory 64M and their dry run, 1,000,001 names, a
#      folder of 200,000 files whose names and first bytes say nothing (the
#      calls of its reading counted when strace is there), an MNG of 10,000
#      frames on a 4096 x 4096 canvas with --frames all, and extract --force
#      over a folder holding frame-12.png and frame-0005.png
#                                 (target: the names within 64 MiB, the refusal
#                                 before any name is looked at, one open and
#                                 one look a folder entry, the MNG in seconds,
#                                 frame-12.png kept)
#
# Usage: bench/bench_hostile.sh [videos|inputs]   (only part 10, or only part 11)
# Environment: VT_CLI=path/to/vantoreel-cli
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

measure() {  # label, command...
  local label=$1
  shift
  /usr/bin/time -f "%e %M" -o time.txt "$@" >/dev/null 2>err.txt || true
  read -r secs kb < <(tail -n 1 time.txt)
  printf '%-44s %7s s %9s KiB peak  %s\n' "$label" "$secs" "$kb" "$(head -c 90 err.txt | tr '\n' ' ')"
}

videos() {
  echo "== videos"
  ffmpeg -loglevel error -y -f lavfi -i testsrc=size=640x360:rate=25 -t 4 -c:v ffv1 clip.mkv
  ffmpeg -loglevel error -y -f lavfi -i testsrc=size=640x360:rate=25 -t 4 -c:v mpeg4 clip.mp4
  printf 'ffconcat version 1.0\nfile %s\n' "$PWD/clip.mkv" >concat.mp4
  printf '#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\n%s\n#EXT-X-ENDLIST\n' "$PWD/clip.mkv" \
    >playlist.ts
  head -c "$(($(stat -c %s clip.mkv) / 2))" clip.mkv >cut.mkv
  head -c "$(($(stat -c %s clip.mp4) / 2))" clip.mp4 >cut.mp4
  cp clip.mkv spoilt.mkv
  dd if=/dev/urandom of=spoilt.mkv bs=1 seek=20000 count=4000 conv=notrunc status=none
  python3 - <<'PY'
with open('huge.y4m', 'wb') as f:
    f.write(b'YUV4MPEG2 W10000 H10000 F25:1 C420jpeg\nFRAME\n' + b'\x80' * 4096)
with open('tiny-1m.y4m', 'wb') as f:
    f.write(b'YUV4MPEG2 W2 H2 F1000:1 C420jpeg\n')
    frame = b'FRAME\n' + b'\x80' * 6
    f.write(frame * 1000000)
PY
  measure "concat list named concat.mp4" "$cli" convert -q -o v.vtl concat.mp4
  measure "HLS playlist named playlist.ts" "$cli" convert -q -o v.vtl playlist.ts
  measure "cut.mkv (half)" "$cli" convert -q -o v.vtl cut.mkv
  measure "cut.mp4 (half, index at the end)" "$cli" convert -q -o v.vtl cut.mp4
  measure "spoilt.mkv (4 KB overwritten)" "$cli" convert -q -o v.vtl spoilt.mkv
  measure "huge.y4m (10,000 x 10,000)" "$cli" convert -q -o v.vtl huge.y4m
  measure "tiny-1m.y4m (10^6 frames of 2x2)" "$cli" convert -q -o v.vtl tiny-1m.y4m
  measure "  --fps 1" "$cli" convert -q --fps 1 -o v.vtl tiny-1m.y4m
  measure "  --fps 1000 (10,000 frames at most)" "$cli" convert -q --fps 1000 -o v.vtl tiny-1m.y4m
  measure "  its dry run" "$cli" convert -n tiny-1m.y4m
  measure "clip.mkv (100 frames, for comparison)" "$cli" convert -q -o v.vtl clip.mkv

  echo "== videos: the same bytes, the budget before decoding, growing frames, B-frames in AVI"
  # 200 frames of MPEG-4 with B-frames in AVI, 200 bytes changed: the reels of
  # 10 runs at -j 1 and -j 2 (target: one reel).
  ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=25 -t 8 -c:v mpeg4 -bf 2 bf.avi
  cp bf.avi damaged.avi
  python3 - <<'PY'
with open('damaged.avi', 'r+b') as f:
    data = bytearray(f.read())
    for i in range(len(data) // 3, len(data) // 3 + 200):
        data[i] ^= 0x5A
    f.seek(0)
    f.write(data)
PY
  for j in 1 2; do
    for run in 1 2 3 4 5; do
      "$cli" convert -q -j "$j" -o "damaged-$j-$run.vtl" damaged.avi damaged.avi 2>/dev/null || true
    done
  done
  printf '%-44s %s\n' "damaged.avi, 10 runs at -j 1 and -j 2" \
    "$(md5sum damaged-*.vtl | cut -d' ' -f1 | sort -u | wc -l) different reel(s)"
  rm -f damaged-*.vtl
  measure "bf.avi (200 frames, B-frames) whole" "$cli" convert -q -o v.vtl bf.avi
  printf '%-44s %s\n' "  frames" "$(( ($(stat -c %s v.vtl) - 12) / 261120 )) of 200"
  measure "  --fps 5" "$cli" convert -q --fps 5 -o v.vtl bf.avi
  printf '%-44s %s\n' "  frames" "$(( ($(stat -c %s v.vtl) - 12) / 261120 )) of 40"
  # 8192 x 8192 frames, three of them; 64 x 64 frames, then 8192 x 8192 in one
  # transport stream (target: refused or bounded; peak at most the budget +
  # 96 MiB, in the dry run too).
  ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=8192x8192:rate=25 -frames:v 3 -c:v libx264 \
    -preset ultrafast -pix_fmt yuv444p10le big444.mkv
  ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=8192x8192:rate=25 -frames:v 3 -c:v libx264 \
    -preset ultrafast -pix_fmt yuv420p big420.mkv
  ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=64x64:rate=25 -frames:v 10 -c:v libx264 \
    -preset ultrafast -f mpegts small.ts
  ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=8192x8192:rate=25 -frames:v 3 -c:v libx264 \
    -preset ultrafast -output_ts_offset 0.4 -f mpegts large.ts
  cat small.ts large.ts >grow.ts
  python3 - <<'PY'
with open('square-16k.y4m', 'wb') as f:
    f.write(b'YUV4MPEG2 W16384 H16384 F25:1 C420jpeg\nFRAME\n' + b'\x80' * 4096)
with open('tall-8194.y4m', 'wb') as f:
    f.write(b'YUV4MPEG2 W8192 H8194 F25:1 C420jpeg\nFRAME\n' + b'\x80' * 4096)
PY
  measure "big444.mkv (8192^2 yuv444p10) -n -m 64M" "$cli" convert -n -m 64M big444.mkv
  measure "  three of them, -m 64M -j 2" "$cli" convert -q -m 64M -j 2 -o v.vtl big444.mkv \
    big444.mkv big444.mkv
  measure "big420.mkv (8192^2 yuv420p) -m 64M" "$cli" convert -q -m 64M -o v.vtl big420.mkv
  measure "grow.ts (64^2, then 8192^2) -m 64M" "$cli" convert -q -m 64M -o v.vtl grow.ts
  measure "  its dry run" "$cli" convert -n -m 64M grow.ts
  measure "square-16k.y4m" "$cli" convert -q -o v.vtl square-16k.y4m
  measure "tall-8194.y4m" "$cli" convert -q -o v.vtl tall-8194.y4m
}
inputs() {
  echo "== inputs in proportion"
  python3 - <<'PY'
import os, struct, zlib
w = h = 8
row = b'\x10\x20\x30' * w
open('one.bmp', 'wb').write(b'BM' + struct.pack('<IHHI', 54 + len(row) * h, 0, 0, 54) +
                            struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, 0, 2835, 2835, 0, 0) +
                            row * h)
with open('names-1m.txt', 'w') as f:
    f.write('one.bmp\n')
    for i in range(999999):
        f.write('missing/p%07d.bmp\n' % i)
with open('names-1m1.txt', 'w') as f:
    for i in range(1000001):
        f.write('missing/p%07d.bmp\n' % i)
os.makedirs('files-200k', exist_ok=True)
for i in range(200000):
    with open('files-200k/f%06d.dat' % i, 'w') as f:
        f.write('not a picture %d\n' % i)

def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))

def mng(side, n, name, size=16):
    # n images of size x size at moving places, one frame each (a tick apart)
    out = b'\x8aMNG\r\n\x1a\n' + chunk(b'MHDR', struct.pack('>7I', side, side, 100, 0, 0, 0, 1))
    out += chunk(b'FRAM', bytes([1, 0, 2, 0, 0, 0]) + struct.pack('>I', 1))
    for i in range(n):
        x, y = (i * 37) % (side - size), (i * 53) % (side - size)
        pixel = bytes([(i * 7) & 255, (i * 13) & 255, (i * 29) & 255, 255 if i % 3 else 128])
        raw = b''.join(b'\x00' + pixel * size for _ in range(size))
        out += chunk(b'DEFI', struct.pack('>HBBii', 0, 0, 0, x, y))
        out += chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0))
        out += chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')
    open(name, 'wb').write(out + chunk(b'MEND', b''))

mng(4096, 10000, 'frames-10000.mng')
PY
  measure "1,000,000 names -m 64M" "$cli" convert -q -m 64M --files-from names-1m.txt -o l.vtl
  measure "  through a pipe" sh -c 'cat names-1m.txt | "$1" convert -q -m 64M --files-from - -o l.vtl' \
    sh "$cli"
  measure "  its dry run" "$cli" convert -n -m 64M --files-from names-1m.txt
  measure "1,000,001 names (refused)" "$cli" convert -q -m 64M --files-from names-1m1.txt -o l.vtl
  measure "folder of 200,000 files (none a picture)" "$cli" convert -n files-200k
  if command -v strace >/dev/null; then
    strace -f -c -o calls.txt "$cli" convert -n files-200k >/dev/null 2>&1 || true
    printf '%-44s %s\n' "  its calls" "$(awk '$NF ~ /^(lseek|newfstatat|fstat|stat|openat|pread64)$/ {
      printf "%s %s, ", $4, $NF }' calls.txt)"
  fi
  measure "MNG 10,000 frames, 4096^2, --frames all" "$cli" convert -q --frames all -o m.vtl \
    frames-10000.mng
  "$cli" convert -q -o one.vtl one.bmp
  mkdir -p frames-user
  echo mine >frames-user/frame-12.png
  echo left >frames-user/frame-0005.png
  measure "extract --force over frame-12.png" "$cli" extract --force one.vtl frames-user
  printf '%-44s %s\n' "  frame-12.png" "$([ -f frames-user/frame-12.png ] && echo kept || echo REMOVED)"
  printf '%-44s %s\n' "  frame-0005.png" \
    "$([ -f frames-user/frame-0005.png ] && echo "KEPT" || echo removed)"
}
if [ "${1:-}" = videos ]; then
  videos
  exit 0
fi
if [ "${1:-}" = inputs ]; then
  inputs
  exit 0
fi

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

python3 - <<'PY'
import struct, subprocess

def with_orientation(src, dst, orientation):
    # An EXIF block holding the orientation, right after the start marker.
    data = open(src, 'rb').read()
    tiff = (b'MM\x00\x2a' + struct.pack('>IH', 8, 1) +
            struct.pack('>HHIHH', 0x0112, 3, 1, orientation, 0) + struct.pack('>I', 0))
    app1 = b'Exif\x00\x00' + tiff
    open(dst, 'wb').write(data[:2] + b'\xff\xe1' + struct.pack('>H', len(app1) + 2) + app1 +
                          data[2:])

def jpeg(w, h, kind, name):
    channels = 3 if kind == b'P6' else 1
    row = bytes(((x * 7) ^ (x >> 3)) & 255 for x in range(channels * w + 16))
    p = subprocess.Popen(['cjpeg', '-quality', '80', '-outfile', name], stdin=subprocess.PIPE)
    p.stdin.write(b'%s\n%d %d\n255\n' % (kind, w, h))
    for y in range(h):
        p.stdin.write(row[y % 16:y % 16 + channels * w])
    p.stdin.close()
    p.wait()

jpeg(9400, 9400, b'P6', 'rgb-9400.jpg')
with_orientation('rgb-9400.jpg', 'rgb-9400-turned.jpg', 6)
jpeg(16384, 16384, b'P5', 'grey-16k.jpg')
with_orientation('grey-16k.jpg', 'grey-16k-turned.jpg', 6)

# A 4000 x 3000 colour ramp for the JPEG 2000 encoder.
with open('ramp.ppm', 'wb') as f:
    f.write(b'P6\n4000 3000\n255\n')
    row = bytes((x * 7) & 255 for x in range(3 * 4000))
    for _ in range(3000):
        f.write(row)

def dng(w, h, name):
    # Uncompressed 16-bit colour filter array (red, green / green, blue),
    # identity colour matrix, neutral white balance.
    entries = []
    def add(tag, typ, values):
        entries.append((tag, typ, values))
    add(254, 4, [0]); add(256, 4, [w]); add(257, 4, [h]); add(258, 3, [16]); add(259, 3, [1])
    add(262, 3, [32803]); add(271, 2, list(b'Vantoreel\0')); add(272, 2, list(b'Test Camera\0'))
    add(273, 4, [0]); add(274, 3, [1]); add(277, 3, [1]); add(278, 4, [h]); add(279, 4, [w * h * 2])
    add(284, 3, [1]); add(33421, 3, [2, 2]); add(33422, 1, [0, 1, 1, 2]); add(50706, 1, [1, 4, 0, 0])
    add(50708, 2, list(b'Vantoreel Test Camera\0')); add(50717, 4, [65535])
    add(50721, 10, [1, 1, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1, 0, 1, 0, 1, 1, 1])
    add(50728, 5, [1, 1, 1, 1, 1, 1]); add(50778, 3, [21])
    unit = {1: 1, 2: 1, 3: 2, 4: 4, 5: 4, 10: 4}
    fmt = {1: 'B', 2: 'B', 3: 'H', 4: 'I', 5: 'I', 10: 'i'}
    data_start = 8 + 2 + 12 * len(entries) + 4
    extra = sum((lambda n: n + n % 2 if n > 4 else 0)(unit[t] * len(v)) for _, t, v in entries)
    pixel_start = data_start + extra
    ifd = struct.pack('<H', len(entries))
    data = b''
    for tag, typ, values in entries:
        if tag == 273:
            values = [pixel_start]
        raw = b''.join(struct.pack('<' + fmt[typ], v) for v in values)
        count = len(values) // 2 if typ in (5, 10) else len(values)
        if len(raw) <= 4:
            ifd += struct.pack('<HHI', tag, typ, count) + raw.ljust(4, b'\0')
        else:
            ifd += struct.pack('<HHII', tag, typ, count, data_start + len(data))
            data += raw + (b'\0' if len(raw) % 2 else b'')
    ifd += struct.pack('<I', 0)
    even = struct.pack('<HH', 20000, 30000) * (w // 2)
    odd = struct.pack('<HH', 30000, 10000) * (w // 2)
    with open(name, 'wb') as f:
        f.write(b'II*\0' + struct.pack('<I', 8) + ifd + data)
        for y in range(h):
            f.write(even if y % 2 == 0 else odd)

dng(6000, 4000, 'camera-6000x4000.dng')
PY
opj_compress -i ramp.ppm -o ramp-0.jp2 -r 600 >/dev/null
for i in 1 2 3 4 5 6 7; do ln -f ramp-0.jp2 "ramp-$i.jp2"; done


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

echo "== budget for every road (target: peak at most the budget + 96 MiB, or refused)"
measure "rgb-9400 6 (no --orient)" "$cli" convert -q -o budget-g.vtl rgb-9400-turned.jpg
measure "rgb-9400 6 --orient" "$cli" convert -q --orient -o budget-h.vtl rgb-9400-turned.jpg
measure "rgb-9400 6 --orient -m 300M" "$cli" convert -q --orient -m 300M -o budget-i.vtl rgb-9400-turned.jpg
measure "rgb-9400 6 --orient -m 300M --dry-run" "$cli" convert -n --orient -m 300M rgb-9400-turned.jpg
measure "rgb-9400 6 --orient -m 600M" "$cli" convert -q --orient -m 600M -o budget-j.vtl rgb-9400-turned.jpg
measure "grey-16k 6 (no --orient)" "$cli" convert -q -o budget-k.vtl grey-16k-turned.jpg
measure "grey-16k 6 --orient" "$cli" convert -q --orient -o budget-l.vtl grey-16k-turned.jpg
measure "8 JPEG 2000 -j 8 -m 256M" "$cli" convert -q -j 8 -m 256M -o budget-m.vtl ramp-*.jp2
measure "DNG 6000x4000 -m 200M" "$cli" convert -q -m 200M -o budget-n.vtl camera-6000x4000.dng
measure "DNG 6000x4000 -m 600M" "$cli" convert -q -m 600M -o budget-o.vtl camera-6000x4000.dng

echo "== reels as inputs (target: flat memory; a count beyond the file bounded by it)"
python3 - <<'PY'
import struct
frame = 480 * 272 * 2
with open('long-2000.vtl', 'wb') as f:
    f.write(struct.pack('<III', 12, 0x31346790, 2000))
    f.truncate(12 + 2000 * frame)
with open('count-4g.vtl', 'wb') as f:
    f.write(struct.pack('<III', 12, 0x31346790, 0xFFFFFFFF) + bytes(frame))
PY
measure "2,000-frame reel -j 4" "$cli" convert -q -j 4 -o reel-out.vtl long-2000.vtl
measure "  twice behind a picture, -j 4 -m 64M" "$cli" convert -q -j 4 -m 64M -o reel-out.vtl \
  wide-20m.bmp long-2000.vtl long-2000.vtl@2000,1-
measure "  its dry run with selections" "$cli" convert -n long-2000.vtl long-2000.vtl@2000,1-
measure "count 4,294,967,295 over one frame" "$cli" convert -q -o reel-out.vtl count-4g.vtl
rm -f reel-out.vtl

videos
inputs
