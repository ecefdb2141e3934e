#!/usr/bin/env python3
"""Writes 64 MiB images of hostile data for bench/hostile.sh: random bytes, and
headers repeated at every block start (HTML, doctype, XML, RTF, C source, compound documents,
executables, SQLite), a chain of ZIP local headers each pointing at the next, and ZIP
local headers with end records pointing far away.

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
open(f"{out}/rtf.img", "wb").write(blocks(b"{\\rtf1 {" + b"text " * 80))
ole = bytearray(512); ole[0:8] = bytes.fromhex("D0CF11E0A1B11AE1"); struct.pack_into("<HHHIIIIIIIII", ole, 26, 3, 0xFFFE, 9, 6, 0,0, 1, 1, 0, 0x1000, 2, 1)
struct.pack_into("<I", ole, 68, 0xFFFFFFFE); struct.pack_into("<I", ole, 76, 0)
open(f"{out}/ole.img", "wb").write(blocks(bytes(ole)))
pe = bytearray(512); pe[0:2] = b"MZ"; struct.pack_into("<I", pe, 60, 64); pe[64:68] = b"PE\0\0"; struct.pack_into("<HHIIIHH", pe, 68, 0x14c, 1, 0, 0x100, 0x7fffffff, 224, 0x0102)
open(f"{out}/exe.img", "wb").write(blocks(bytes(pe)))
sq = bytearray(b"SQLite format 3\0".ljust(100, b'\0')); struct.pack_into(">H", sq, 16, 4096); sq[21:24] = bytes([64,32,32]); struct.pack_into(">I", sq, 28, 20000)
open(f"{out}/sqlite.img", "wb").write(blocks(bytes(sq)))
