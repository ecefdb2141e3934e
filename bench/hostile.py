#!/usr/bin/env python3
"""Hostile 64 MiB images for bench/hostile.sh, one per case, each made so that a
carver that walks a structure again from every block, or follows sizes or links
without a bound, spends far more than a pass over the data.

  hostile.py TYPE_TABLE FOLDER [MIB]

Cases (each a file FOLDER/<case>.img; FOLDER/random.img is the yardstick):
  header-<type>  every type's header (read from the engine's type table, so a new
                 row gets its case) at the start of every 512-byte block, random after
  zip-chain      ZIP local headers whose sizes chain each block to the next
  mpg-packs      MPEG pack headers on every block, never an end code
  png-chunks     a PNG signature, then empty chunks to the end, never IEND
  jpg-segments   a JPEG start, then empty segments to the end, never a scan
  riff-chunks    RIFF with a size far past the end, then empty chunks
  mov-atoms      a movie atom holding 8-byte atoms to the end
  far-sizes      BMP, RIFF, PNG, OLE and PE headers whose sizes point gigabytes ahead
  ole-loop       compound documents whose sector chains point back at themselves
  gif-blocks     GIF headers followed by endless extension blocks
"""
import os
import random
import re
import struct
import sys

BLOCK = 512


def headers_from_table(path):
    """name -> header bytes, from the `const uint8_t k<Name>Header[] = {...};` lines."""
    text = open(path).read()
    found = {}
    for name, body in re.findall(r"const uint8_t k(\w+?)Header\[\]\s*=\s*\{(.*?)\};", text, re.S):
        out = bytearray()
        for item in re.findall(r"0x[0-9A-Fa-f]+|'\\?.'|\d+", body):
            if item.startswith("0x"):
                out.append(int(item, 16))
            elif item.startswith("'"):
                ch = item[1:-1]
                out.append({"\\0": 0, "\\n": 10, "\\r": 13, "\\t": 9, "\\\\": 92, "\\'": 39}.get(ch, ord(ch[-1])))
            else:
                out.append(int(item))
        if out:
            found[name.lower()] = bytes(out)
    return found


def fill_blocks(size, block_of):
    out = bytearray(size)
    for i in range(size // BLOCK):
        b = block_of(i)
        out[i * BLOCK:i * BLOCK + len(b)] = b
    return out


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    table, folder = sys.argv[1], sys.argv[2]
    size = (int(sys.argv[3]) if len(sys.argv) > 3 else 64) << 20
    os.makedirs(folder, exist_ok=True)
    rnd = random.Random(64)
    noise = rnd.randbytes(size)

    def write(name, data):
        assert len(data) == size
        with open(os.path.join(folder, name + ".img"), "wb") as f:
            f.write(data)

    write("random", noise)
    for name, header in sorted(headers_from_table(table).items()):
        data = bytearray(noise)
        for at in range(0, size, BLOCK):
            data[at:at + len(header)] = header
        write("header-" + name, data)

    def zip_block(i):
        body = BLOCK - 30 - 1
        return b"PK\x03\x04" + struct.pack("<HHHHHIIIHH", 20, 0, 0, 0, 0, 0, body, body, 1, 0) + b"a"
    write("zip-chain", fill_blocks(size, zip_block))

    # A pack header (MPEG-2 form, no stuffing) then padding to the block's end.
    pack = b"\x00\x00\x01\xba\x44\x00\x04\x00\x04\x01\x01\x89\xc3\xf8"
    pad = b"\x00\x00\x01\xbe" + struct.pack(">H", BLOCK - len(pack) - 6)
    write("mpg-packs", fill_blocks(size, lambda i: pack + pad))

    png = bytearray(b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR" + struct.pack(">IIBBBBB", 1, 1, 8, 0, 0, 0, 0)
                    + b"\0\0\0\0")
    empty_chunk = struct.pack(">I", 0) + b"tEXt" + b"\0\0\0\0"
    png += empty_chunk * ((size - len(png)) // len(empty_chunk))
    write("png-chunks", bytes(png) + bytes(size - len(png)))

    jpg = bytearray(b"\xff\xd8")
    jpg += b"\xff\xfe\x00\x02" * ((size - 2) // 4)
    write("jpg-segments", bytes(jpg) + bytes(size - len(jpg)))

    riff = bytearray(b"RIFF" + struct.pack("<I", 0xFFFFFFF0) + b"WAVE")
    riff += (b"junk" + struct.pack("<I", 0)) * ((size - 12) // 8)
    write("riff-chunks", bytes(riff) + bytes(size - len(riff)))

    mov = bytearray(struct.pack(">I", 20) + b"ftypqt  " + b"\0\0\0\0qt  " + struct.pack(">I", size - 20) + b"moov")
    mov += (struct.pack(">I", 8) + b"free") * ((size - len(mov)) // 8)
    write("mov-atoms", bytes(mov) + bytes(size - len(mov)))

    def far_block(i):
        kind = i % 5
        if kind == 0:
            return b"BM" + struct.pack("<IHHI", 0x7FFFFFFF, 0, 0, 54) + struct.pack("<IiiHHI", 40, 1 << 20, 1 << 20, 1, 24, 0)
        if kind == 1:
            return b"RIFF" + struct.pack("<I", 0xFFFFFFF0) + b"AVI LIST" + struct.pack("<I", 0xFFFFFF00)
        if kind == 2:
            return b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 0x7FFFFFF0) + b"IHDR"
        if kind == 3:
            head = bytearray(b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + bytes(16) + struct.pack("<HHHH", 0x3E, 3, 0xFFFE, 9))
            head += struct.pack("<HIIIIIIII", 6, 0, 0, 0x00FFFFFF, 0x00FFFFF0, 0, 0x1000, 0x00FFFFF1, 1)
            head += struct.pack("<II", 0x00FFFFF2, 1) + struct.pack("<I", 0x00FFFFF3) * 20
            return bytes(head)
        pe = bytearray(b"MZ" + bytes(58) + struct.pack("<I", 64))
        pe += b"PE\0\0" + struct.pack("<HHIIIHH", 0x14C, 1, 0, 0x7FFFFF00, 0x00FFFFFF, 224, 0x102)
        pe += bytes(224)
        pe += b".text\0\0\0" + struct.pack("<IIIIIIHHI", 0x1000, 0x1000, 0x7FFF0000, 0x7FFF0000, 0, 0, 0, 0, 0)
        return bytes(pe[:BLOCK])
    write("far-sizes", fill_blocks(size, far_block))

    def ole_block(i):
        head = bytearray(b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + bytes(16) + struct.pack("<HHHH", 0x3E, 3, 0xFFFE, 9))
        # One FAT sector (sector 0, which is this block's next one), the directory
        # in sector 0 too, and a FAT whose every entry points at itself.
        head += struct.pack("<HIIIIIIII", 6, 0, 0, 1, 0, 0, 0x1000, 0, 1)
        head += struct.pack("<II", 0xFFFFFFFE, 0) + struct.pack("<I", 0) + struct.pack("<I", 0xFFFFFFFF) * 108
        return bytes(head[:BLOCK])
    data = bytearray(noise)
    for at in range(0, size, 2 * BLOCK):
        data[at:at + BLOCK] = ole_block(0).ljust(BLOCK, b"\0")
        data[at + BLOCK:at + 2 * BLOCK] = struct.pack("<I", 0) * (BLOCK // 4)   # FAT: 0 -> 0
    write("ole-loop", bytes(data))

    def gif_block(i):
        gif = b"GIF89a" + struct.pack("<HHBBB", 1, 1, 0, 0, 0)
        # Extension blocks with sub-blocks of one byte, then the next block's GIF
        # header takes over as data.
        return gif + (b"\x21\xfe" + b"\x01x" * 200)[:BLOCK - len(gif)]
    write("gif-blocks", fill_blocks(size, gif_block))


if __name__ == "__main__":
    main()
