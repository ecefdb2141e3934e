#!/usr/bin/env python3
"""Lays sample files out in a card-like image: each file starts on a cluster
boundary, random filler lies between them, and the set repeats until the image
reaches the requested size. With "dense" after the size the files follow each other
with no filler but the rest of each one's last cluster, as on a full card. Writes
the image and a list of what went where."""
import os
import random
import sys


def make_pdf(jpeg_bytes, width, height):
    """A small valid PDF that shows one JPEG page."""
    objs = []
    objs.append(b"<< /Type /Catalog /Pages 2 0 R >>")
    objs.append(b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    objs.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] "
                b"/Resources << /XObject << /Im0 4 0 R >> >> /Contents 5 0 R >>" % (width, height))
    objs.append(b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
                b"/BitsPerComponent 8 /Filter /DCTDecode /Length %d >>\nstream\n" % (width, height, len(jpeg_bytes))
                + jpeg_bytes + b"\nendstream")
    content = b"q %d 0 0 %d 0 0 cm /Im0 Do Q" % (width, height)
    objs.append(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for i, body in enumerate(objs, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
    return bytes(out)


def main():
    samples_dir, image_path, size_mib = sys.argv[1], sys.argv[2], int(sys.argv[3])
    dense = len(sys.argv) > 4 and sys.argv[4] == "dense"
    rng = random.Random(7)
    samples = []
    for name in sorted(n for n in os.listdir(samples_dir) if not n.startswith(".")):
        with open(os.path.join(samples_dir, name), "rb") as f:
            samples.append((name, f.read()))
    for name, data in list(samples):
        if name.startswith("page") and name.endswith(".jpg"):
            samples.append((name[:-4] + ".pdf", make_pdf(data, 640, 480)))
    cluster = 4096
    target = size_mib << 20
    pos = 0
    placed = []
    with open(image_path, "wb") as img:
        while True:
            order = samples[:]
            rng.shuffle(order)
            for name, data in order:
                gap = 0 if dense else rng.randrange(0, 64) * cluster
                if pos + gap + len(data) > target:
                    gap = target - pos
                    img.write(os.urandom(gap))
                    pos += gap
                    break
                img.write(os.urandom(gap))
                pos += gap
                placed.append((pos, len(data), name))
                img.write(data)
                pos += len(data)
                pad = (-pos) % cluster
                img.write(os.urandom(pad))
                pos += pad
            else:
                continue
            break
    with open(image_path + ".list", "w") as f:
        for off, length, name in placed:
            f.write("%d\t%d\t%s\n" % (off, length, name))
    print("image: %s, %d MiB, %d files placed" % (image_path, pos >> 20, len(placed)))


if __name__ == "__main__":
    main()
