#!/usr/bin/env python3
"""Writes 64 MiB images of hostile data for bench/hostile.sh: random bytes, and
headers repeated at every block start (HTML, doctype, XML, RTF, C source, PDF with updates, compound documents,
executables, SQLite), a chain of ZIP local headers each pointing at the next, and ZIP
local headers with end records pointing far away; for the media and picture types, box
files whose boxes point far ahead or chain on, RIFF sizes near 2 GiB and chunk chains,
MPEG packs, live Matroska segments of tiny elements, ID3 tags with frames, Ogg page
chains, FLAC stream starts, GIF sub-block runs that never end and PNG chunk chains;
JPEG multi-picture indexes listing pictures far on, compound documents of 4096-byte
sectors and movies whose media data has size 0, ASF headers claiming 4 GiB and JPEG
headers with no end after them; a text over the whole image, a text on every block,
Netpbm headers whose comments run on into the next blocks, XCF pictures whose
layers and tiles all point at one structure, and ext2 volumes whose every block points
on at the next ones.

Usage: make_hostile.py OUTPUT_DIR
"""
import os
import struct
import sys

M = 1 << 20
size = 64 * M
def blocks(header):
    b = bytearray(size)
    h = header.ljust(512, b' ') if isinstance(header, bytes) else header
    for i in range(0, size, 512): b[i:i+len(h)] = h
    return b
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
open(f"{out}/random.img", "wb").write(os.urandom(size))
open(f"{out}/html.img", "wb").write(blocks(b"<html><head><title>x</title></head><body>" + b"text " * 80))
open(f"{out}/doctype.img", "wb").write(blocks(b"<!DOCTYPE html>\n<html><body>" + b"text " * 80))
zl = b"PK\x03\x04" + struct.pack("<HHHHHIIIHH", 20, 0, 0, 0, 0, 0, 512 - 30 - 4, 512 - 30 - 4, 4, 0) + b"a.tx"
open(f"{out}/zipchain.img", "wb").write(blocks(zl.ljust(512, b'\0')))
end = b"PK\x05\x06" + b"\0" * 8 + struct.pack("<II", 0x100, 0x1000) + b"\0\0"
b = bytearray(size)
for i in range(0, size, 512): b[i:i+4] = b"PK\x03\x04"; b[i+100:i+122] = end
open(f"{out}/zipends.img", "wb").write(b)
open(f"{out}/xml.img", "wb").write(blocks(b"<?xml version=\"1.0\"?><a><b>" + b"text " * 80))
open(f"{out}/cpp.img", "wb").write(blocks(b"#include <stdio.h>\nint x;\n" + b"text " * 80))
open(f"{out}/pdf.img", "wb").write(blocks(b"%PDF-1.4\n1 0 obj\n<<>>\nendobj\n%%EOF\n2 0 obj\n" + b"x" * 300))
open(f"{out}/rtf.img", "wb").write(blocks(b"{\\rtf1 {" + b"text " * 80))
ole = bytearray(512); ole[0:8] = bytes.fromhex("D0CF11E0A1B11AE1"); struct.pack_into("<HHHIIIIIIIII", ole, 26, 3, 0xFFFE, 9, 6, 0,0, 1, 1, 0, 0x1000, 2, 1)
struct.pack_into("<I", ole, 68, 0xFFFFFFFE); struct.pack_into("<I", ole, 76, 0)
open(f"{out}/ole.img", "wb").write(blocks(bytes(ole)))
pe = bytearray(512); pe[0:2] = b"MZ"; struct.pack_into("<I", pe, 60, 64); pe[64:68] = b"PE\0\0"; struct.pack_into("<HHIIIHH", pe, 68, 0x14c, 1, 0, 0x100, 0x7fffffff, 224, 0x0102)
open(f"{out}/exe.img", "wb").write(blocks(bytes(pe)))
sq = bytearray(b"SQLite format 3\0".ljust(100, b'\0')); struct.pack_into(">H", sq, 16, 4096); sq[21:24] = bytes([64,32,32]); struct.pack_into(">I", sq, 28, 20000)
open(f"{out}/sqlite.img", "wb").write(blocks(bytes(sq)))

def each_block(make):
    return b"".join(make(i) for i in range(size // 512))
def fill(b, fill=b"\x11"):
    return (b + fill * 512)[:512]
ftyp = struct.pack(">I", 24) + b"ftypisom\0\0\2\0isommp41"
open(f"{out}/box_far.img", "wb").write(blocks(ftyp + struct.pack(">I", 16) + b"moov" + b"\0" * 8 + struct.pack(">I", 1) + b"mdat" + struct.pack(">Q", 1 << 40)))
open(f"{out}/box_chain.img", "wb").write(each_block(lambda i: fill(ftyp + struct.pack(">I", 488) + b"free", b"\0") if i % 64 == 0 else fill(struct.pack(">I", 512) + b"free", b"\0")))
open(f"{out}/riff_far.img", "wb").write(blocks(b"RIFF" + struct.pack("<I", 0x7FFFFFF0) + b"WAVEfmt " + struct.pack("<I", 16) + b"\1\0\1\0" + b"\0" * 12 + b"data" + struct.pack("<I", 0x7FFFFF00)))
open(f"{out}/riff_chain.img", "wb").write(each_block(lambda i: fill(b"RIFF" + struct.pack("<I", size) + b"WAVEJUNK" + struct.pack("<I", 512 - 20)) if i % 4 == 0 else fill(b"JUNK" + struct.pack("<I", 512 - 8))))
pack = b"\0\0\1\xba\x21\0\1\0\1\x80\x1b\x91\0\0\1\xbb" + struct.pack(">H", 6) + b"\x80\x1b\x91\x04\xe1\xff"
open(f"{out}/mpeg.img", "wb").write(blocks(pack + b"\0\0\1\xbe" + struct.pack(">H", 512 - len(pack) - 6) + b"\xff" * (512 - len(pack) - 6)))
live = b"\x1a\x45\xdf\xa3\x87\x42\x82\x84webm" + b"\x18\x53\x80\x67\x01" + b"\xff" * 7 + b"\x16\x54\xae\x6b\x80" + b"\x1f\x43\xb6\x75\x01" + b"\xff" * 7
open(f"{out}/matroska.img", "wb").write(blocks(live + b"\xec\x80" * ((512 - len(live)) // 2)))
open(f"{out}/mp3.img", "wb").write(blocks(b"ID3\3\0\0\0\0\0\0" + b"\xff\xfb\x90\x64" + b"\0" * 413 + b"\xff\xfb\x90\x64"))
head = b"\x01vorbis" + b"\1" * 22
def page(i):
    p = b"OggS\0" + bytes([2 if i % 64 == 0 else 0]) + b"\0" * 8 + struct.pack("<I", 7) + b"\0" * 8 + bytes([2, 255, 512 - 29 - 255])
    return fill(p + (head if i % 64 == 0 else b"") + b"\3" * 512, b"\3")
open(f"{out}/ogg.img", "wb").write(each_block(page))
frame = bytes([0xff, 0xf8, 0xca, 0x18, 0x00])
crc = 0
for x in frame:
    crc ^= x
    for _ in range(8): crc = ((crc << 1) ^ 0x07) & 0xff if crc & 0x80 else (crc << 1) & 0xff
info = b"\x10\x00\x10\x00" + b"\0" * 6 + bytes([0x0b, 0xb8, 0x00, 0xf0, 0, 0, 0xbb, 0x80]) + b"\0" * 16
open(f"{out}/flac.img", "wb").write(blocks(fill(b"fLaC\x80\0\0\x22" + info + frame + bytes([crc]), b"\x5a")))
open(f"{out}/gif.img", "wb").write(blocks(b"GIF89a\x10\0\x10\0\0\0\0\x2c\0\0\0\0\x10\0\x10\0\0\x02" + b"\x01\x55" * 240))
png = b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR" + struct.pack(">II", 16, 16) + b"\x08\x02\0\0\0" + b"\0" * 4
open(f"{out}/png.img", "wb").write(blocks(png + (struct.pack(">I", 0) + b"tEXt" + b"\0" * 4) * ((512 - len(png)) // 12)))
# TIFF headers whose first directories all point at one far directory of many strips.
far_dir = 48 << 20
tif = bytearray(size)
for i in range(0, 32 << 20, 512):
    tif[i:i+8] = b"II*\0" + struct.pack("<I", far_dir - i)
n = 60000
d = struct.pack("<H", 2) + struct.pack("<HHII", 273, 4, n, 8) + struct.pack("<HHII", 279, 4, n, 8) + b"\0" * 4
tif[far_dir:far_dir+len(d)] = d
open(f"{out}/tiff.img", "wb").write(tif)
# JPEG starts on every block whose multi-picture index lists a second picture 19 MiB
# on, never there; an EOI ends every 64th block.
seg = lambda code, body: b"\xff" + bytes([code]) + struct.pack(">H", len(body) + 2) + body
mpf = b"MPF\0MM\0\x2a" + struct.pack(">IH", 8, 1) + struct.pack(">HHII", 0xB002, 7, 32, 26) + b"\0" * 4
mpf += struct.pack(">IIIHH", 0x20030000, 512, 0, 0, 0) + struct.pack(">IIIHH", 0x00010001, 1 << 16, 19 << 20, 0, 0)
jpg = b"\xff\xd8" + seg(0xE2, mpf) + seg(0xDB, b"\1" * 65) + seg(0xC4, b"\2" * 29) + seg(0xC0, b"\3" * 15) + seg(0xDA, b"\4" * 10)
open(f"{out}/jpg_mpf.img", "wb").write(each_block(lambda i: fill(jpg, b"\x55")[:510] + (b"\xff\xd9" if i % 64 == 63 else b"\x55\x55")))
# Compound documents of 4096-byte sectors (version 4) on every block.
ole4 = bytearray(ole); struct.pack_into("<HHH", ole4, 26, 4, 0xFFFE, 12)
open(f"{out}/ole4k.img", "wb").write(blocks(bytes(ole4)))
# Movies whose media data box has size 0 (to the end of the input) on every block.
open(f"{out}/box_zero.img", "wb").write(blocks(ftyp + struct.pack(">I", 16) + b"moov" + b"\0" * 8 + struct.pack(">I", 0) + b"mdat"))
# ASF headers claiming films of 4 GiB on every block.
asf = b"\x30\x26\xb2\x75\x8e\x66\xcf\x11\xa6\xd9\x00\xaa\x00\x62\xce\x6c" + struct.pack("<QI", 200, 3) + b"\1\2"
asf += b"\xa1\xdc\xab\x8c\x47\xa9\xcf\x11\x8e\xe4\x00\xc0\x0c\x20\x53\x65" + struct.pack("<Q", 104) + b"\x77" * 16
open(f"{out}/asf_far.img", "wb").write(blocks(fill(asf + struct.pack("<Q", (4 << 30) - 1), b"\x66")))
# JPEG headers up to the scan on every block, zeros after them: no end anywhere.
open(f"{out}/jpg_open.img", "wb").write(blocks(fill(jpg[:2] + jpg[len(seg(0xE2, mpf)) + 2:], b"\0")))
# Texts: one text over the whole image (no signature, no end before the limit); a short
# text on every block with a control byte just before the next, so each block starts a
# text of its own; and Netpbm headers on every block whose comments run on into the
# blocks after, up to the header's limit.
words = b"".join(b"line %d of a long log, nothing but words and numbers\n" % i for i in range(12000))
open(f"{out}/text_long.img", "wb").write((words * (size // len(words) + 1))[:size])
open(f"{out}/text_blocks.img", "wb").write(blocks((b"a note, " * 64)[:500] + b"\n" + b"x" * 10 + b"\x01"))
open(f"{out}/netpbm_comments.img", "wb").write(blocks(fill(b"P6\n#", b"c")))
# XCF pictures whose 4096 layers all point at one layer, whose one level's 4096 tiles
# all point at one run-length coded tile of 65536 runs, back to back over the image.
def xcf_crossed():
    n = 4096
    layer = 30 + 9 + 8 + 4 * n + 8
    hierarchy = layer + 16 + 2 + 8 + 8
    level = hierarchy + 12 + 8
    tile = level + 8 + 4 * n + 4
    x = b"gimp xcf v010\0" + struct.pack(">IIII", 4096, 4096, 0, 150)
    x += struct.pack(">IIB", 17, 1, 1) + b"\0" * 8
    x += struct.pack(">I", layer) * n + b"\0" * 8
    x += struct.pack(">IIII", 4096, 4096, 0, 2) + b"L\0" + b"\0" * 8 + struct.pack(">II", hierarchy, 0)
    x += struct.pack(">IIIII", 4096, 4096, 16, level, 0)
    x += struct.pack(">II", 4096, 4096) + struct.pack(">I", tile) * n + b"\0" * 4
    x += b"\0\x55" * (64 * 64 * 16)
    assert len(x) == tile + 2 * 64 * 64 * 16
    return x.ljust((len(x) + 511) // 512 * 512, b"\0")
one = xcf_crossed()
open(f"{out}/xcf_crossed.img", "wb").write((one * (size // len(one) + 1))[:size])
# An ext2 volume of 1 KiB blocks (its superblock says so) whose every block is a pointer
# block onward, with a PNG start every 16 blocks: each picture's walk follows pointer
# blocks (ascending by one, or spread as a double pointer block's are) as far as they go.
import zlib
def ext2_pointers(step):
    b = bytearray(size)
    b[1024 + 56:1024 + 58] = b"\x53\xef"
    chunk = lambda t, d: struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 400, 300, 8, 2, 0, 0, 0))
    png += struct.pack(">I", 65536) + b"IDAT"
    for k in range(2, size // 1024):
        at = k * 1024
        if k % 16 == 2:
            b[at:at + len(png)] = png
        else:
            b[at:at + 1024] = struct.pack("<256I", *[(k + 1 + step * j) & 0xFFFFFFFF for j in range(256)])
    return b
open(f"{out}/ext2_pointers.img", "wb").write(ext2_pointers(1))
open(f"{out}/ext2_double_pointers.img", "wb").write(ext2_pointers(257))
