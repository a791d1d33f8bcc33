#!/usr/bin/env bash
# Builds the decoder fuzzers' seed corpora from the test fixtures. Each seed
# starts with the fuzzer's control bytes (see decode_fuzzer.cpp and
# file_fuzzer.cpp) followed by a real stream or one picture of it. Seeds stay
# small (no CIF picture alone) so the fuzzers keep a high rate.
set -euo pipefail
cd "$(dirname "$0")/../.."
fixtures=tests/decoder/fixtures
decode=fuzz/corpus/decoder_decode
file=fuzz/corpus/decoder_file
rm -rf "$decode" "$file"
mkdir -p "$decode" "$file"

python3 - "$fixtures" "$decode" "$file" <<'PY'
import struct, sys
fixtures, decode, file = sys.argv[1:4]
trailer = bytes([0, 0, 0, 0, 0, 1, 0xB7, 0xFF])

def read(name):
    return open(f"{fixtures}/{name}", "rb").read()

def first_picture(name):
    """Sequence header, group and first picture, with the video trailer."""
    data = read(name)
    second = data.find(b"\x00\x00\x01\xb3", 4)
    return data[: second if second > 0 else len(data)] + trailer

def system_stream(video, size=2001):
    """Pack, system header (video 0xE0, audio 0xC0), odd-sized video packets
    with an audio packet after every third, the end code."""
    out = b"\x00\x00\x01\xba" + bytes([0x21, 0, 1, 0, 1, 0x80, 0x1B, 0x83])
    out += b"\x00\x00\x01\xbb" + struct.pack(">H", 12) + bytes([0x80, 0x1B, 0x83, 0x04, 0xE1, 0xFF])
    out += bytes([0xE0, 0xE0, 0x2E, 0xC0, 0xC0, 0x20])
    for k, at in enumerate(range(0, len(video), size)):
        chunk = video[at:at + size]
        out += b"\x00\x00\x01\xe0" + struct.pack(">H", len(chunk) + 5) + bytes([0x21, 0, 1, 0, 1]) + chunk
        if k % 3 == 2:
            out += b"\x00\x00\x01\xc0" + struct.pack(">H", 101) + b"\x0f" + bytes(100)
    return out + b"\x00\x00\x01\xb9"

pictures = {n: first_picture(n) for n in
            ["qcif_aq.m1v", "qcif_matrix.m1v", "w344_q12.m1v", "crop_120x90_q6.m1v"]}
for i, (name, pic) in enumerate(pictures.items()):
    # byte 0 picks the output settings, byte 1 = 0: one input
    open(f"{decode}/{name}.seed", "wb").write(bytes([i, 0]) + pic)
# Two inputs on one stream: a small sequence, then a larger one.
small, big = pictures["crop_120x90_q6.m1v"], pictures["qcif_aq.m1v"]
split = len(small) * 256 // (len(small) + len(big)) + 1
open(f"{decode}/small_then_larger.seed", "wb").write(bytes([0, split]) + small + big)
open(f"{decode}/qcif_aq_system.seed", "wb").write(bytes([0, 0]) + system_stream(pictures["qcif_aq.m1v"][:-8]))

# byte 0: largest read in 4-byte steps, 0 for whole requests
for name in ["qcif_aq.m1v", "crop_120x90_q6.m1v"]:
    open(f"{file}/{name}.seed", "wb").write(b"\x00" + read(name))
open(f"{file}/crop_short_reads.seed", "wb").write(b"\x10" + read("crop_120x90_q6.m1v"))
video = read("qcif_aq.m1v")[:-4]  # the system end code completes the last picture
open(f"{file}/qcif_aq_system.seed", "wb").write(b"\x00" + system_stream(video))
PY
ls -l "$decode" "$file"
