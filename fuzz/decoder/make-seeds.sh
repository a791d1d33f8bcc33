#!/usr/bin/env bash
# Builds the decoder fuzzers' seed corpora from the test fixtures. Each seed
# starts with the fuzzer's control bytes (see decode_fuzzer.cpp and
# file_fuzzer.cpp) followed by a real stream or one picture of it.
set -euo pipefail
cd "$(dirname "$0")/../.."
fixtures=tests/decoder/fixtures
decode=fuzz/corpus/decoder_decode
file=fuzz/corpus/decoder_file
rm -rf "$decode" "$file"
mkdir -p "$decode" "$file"

python3 - "$fixtures" "$decode" <<'PY'
import sys
fixtures, out = sys.argv[1], sys.argv[2]
trailer = bytes([0, 0, 0, 0, 0, 1, 0xB7, 0xFF])

def first_picture(name):
    """Sequence header, group and first picture, with the video trailer."""
    data = open(f"{fixtures}/{name}", "rb").read()
    second = data.find(b"\x00\x00\x01\xb3", 4)
    return data[: second if second > 0 else len(data)] + trailer

pictures = {n: first_picture(n) for n in
            ["qcif_aq.m1v", "qcif_matrix.m1v", "w344_q12.m1v", "qcif_q1_noise.m1v", "cif_q4.m1v"]}
for i, (name, pic) in enumerate(pictures.items()):
    # byte 0 picks the output settings, byte 1 = 0: one input
    open(f"{out}/{name}.seed", "wb").write(bytes([i, 0]) + pic)
# Two inputs on one stream: a small sequence, then a larger one.
small, big = pictures["qcif_aq.m1v"], pictures["cif_q4.m1v"]
split = len(small) * 256 // (len(small) + len(big)) + 1
open(f"{out}/small_then_cif.seed", "wb").write(bytes([0, split]) + small + big)
# A system stream holding one picture.
ps = open(f"{fixtures}/cif_q4.mpg", "rb").read()
open(f"{out}/cif_q4_mpg.seed", "wb").write(bytes([0, 0]) + ps[:16384])
PY

for f in qcif_aq.m1v w344_q12.m1v qcif_matrix.m1v cif_q4.mpg; do
  { printf '\x00'; cat "$fixtures/$f"; } >"$file/$f.seed"
done
# 64-byte reads: buffer fills in the middle of every structure.
{ printf '\x10'; cat "$fixtures/qcif_aq.m1v"; } >"$file/qcif_aq_short_reads.seed"
ls -l "$decode" "$file"
