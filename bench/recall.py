#!/usr/bin/env python3
"""The recall benchmark's data side, for bench/recall.sh.

  recall.py raw CORPUS IMAGE MIB        lay the corpus out in a raw image: each file
                                        on a 512-byte boundary, random filler between
  recall.py unaligned CORPUS IMAGE MIB OUT
                                        the same at any byte offset; the places go to
                                        the manifest OUT
  recall.py manifest CORPUS IMAGE OUT [ext2:BLOCK]
                                        find where each corpus file lies whole in an
                                        image (on a 512-byte boundary; with ext2:, on
                                        a block, its data blocks in the order an ext2
                                        volume stores them, pointer blocks between);
                                        writes OUT
  recall.py score MANIFEST NAME=DIR...  byte-exact recall and precision of each
                                        carver's output folder, per type and in total
  recall.py summary SCORES              the scores of every scenario together

A file counts as recovered when some output file has exactly its bytes; an output
counts as precise when it is exactly some file of the manifest. Files a file system
did not store in one piece (over an ext2 volume's group structures, with blocks of
zeros left unstored, or fragmented) are left out of recall (the manifest lists them
without places); those carved whole all the same are counted apart, and as precise.
"""
import hashlib
import json
import os
import random
import sys

SECTOR = 512
# Extensions that name the same type, so each type is one row.
SAME_TYPE = {"jpeg": "jpg", "html": "htm", "tif": "tiff", "heif": "heic", "mpeg": "mpg", "oga": "ogg"}


def type_of(path):
    ext = os.path.splitext(path)[1].lower().lstrip(".")
    return SAME_TYPE.get(ext, ext or "(none)")


def sha(data):
    return hashlib.sha256(data).hexdigest()


def corpus_files(corpus):
    names = []
    for root, _, files in os.walk(corpus):
        for f in files:
            if not f.startswith("."):
                names.append(os.path.join(root, f))
    return sorted(names)


def filled(mib, rnd):
    size = mib << 20
    out = bytearray()
    while len(out) < size:
        out += rnd.randbytes(min(1 << 20, size - len(out)))
    return out


def entry(path, corpus, body, places):
    return {"name": os.path.relpath(path, corpus), "type": type_of(path), "size": len(body),
            "sha256": sha(body), "offsets": places}


def cmd_raw(corpus, image, mib, manifest=None):
    """The corpus in random filler: on sector starts, or (with a manifest to write) at
    any byte, the places written to the manifest as they are chosen."""
    rnd = random.Random(2026 if manifest is None else 2027)
    out = filled(mib, rnd)
    size = len(out)
    at = SECTOR * 64
    entries = []
    for path in corpus_files(corpus):
        data = open(path, "rb").read()
        if manifest is not None:
            at += rnd.randrange(1, SECTOR)
        if at + len(data) > size:
            sys.exit("recall.py: the raw image is too small for the corpus")
        out[at:at + len(data)] = data
        entries.append(entry(path, corpus, data, [at]))
        # Random filler of 0 to 64 sectors, so files sit on varied boundaries.
        at = (at + len(data) + SECTOR - 1) // SECTOR * SECTOR + SECTOR * rnd.randrange(0, 65)
    with open(image, "wb") as f:
        f.write(out)
    if manifest is not None:
        with open(manifest, "w") as f:
            json.dump(entries, f, indent=1)


def ext2_whole(data, at, body, block):
    """Whether body lies from at as an ext2 volume stores a file whose blocks were given
    out in one run: 12 data blocks, then a pointer block before the next block // 4 data
    blocks, two (the double pointer block and its first) before the data after those,
    then one before each further block // 4."""
    per = block // 4
    pos = at
    for i in range(0, (len(body) + block - 1) // block):
        if i == 12:
            pos += block
        elif i == 12 + per:
            pos += 2 * block
        elif i > 12 + per and (i - 12 - per) % per == 0:
            pos += block
        piece = body[i * block:(i + 1) * block]
        if data[pos:pos + len(piece)] != piece:
            return False
        pos += block
    return True


def cmd_manifest(corpus, image, out_path, layout="sector"):
    data = open(image, "rb").read()
    unit = SECTOR
    ext2_block = 0
    if layout.startswith("ext2:"):
        ext2_block = unit = int(layout.split(":", 1)[1])
    # The places where a file could start, by their first bytes: one pass over the image.
    key_len = 64
    starts = {}
    for at in range(0, len(data) - key_len + 1, unit):
        starts.setdefault(data[at:at + key_len], []).append(at)
    entries = []
    for path in corpus_files(corpus):
        body = open(path, "rb").read()
        places = []
        for at in starts.get(body[:key_len], []) if len(body) >= key_len else []:
            if ext2_block and len(body) > 12 * ext2_block:
                if ext2_whole(data, at, body, ext2_block):
                    places.append(at)
            elif data[at:at + len(body)] == body:
                places.append(at)
        entries.append(entry(path, corpus, body, places))
    with open(out_path, "w") as f:
        json.dump(entries, f, indent=1)
    whole = sum(1 for e in entries if e["offsets"])
    print(f"manifest: {whole} of {len(entries)} files lie whole in {os.path.basename(image)}")


def outputs(folder):
    files = []
    for root, _, names in os.walk(folder):
        for n in names:
            if n in ("report.xml", "audit.txt", "photorec.log"):
                continue
            p = os.path.join(root, n)
            if os.path.isfile(p) and not os.path.islink(p):
                files.append(p)
    return files


def cmd_score(manifest_path, runs):
    every = json.load(open(manifest_path))
    entries = [e for e in every if e["offsets"]]
    fragmented = len(every) - len(entries)
    wanted = {e["sha256"] for e in entries}
    # A file stored in pieces and carved whole all the same is a precise output too.
    in_pieces = {e["sha256"] for e in every if not e["offsets"]}
    types = sorted({e["type"] for e in entries})
    results = {}
    for name, folder in runs:
        hashes = set()
        precise = 0
        total = 0
        by_ext = {}
        for p in outputs(folder):
            h = sha(open(p, "rb").read())
            hashes.add(h)
            total += 1
            ext = type_of(p)
            good, count = by_ext.get(ext, (0, 0))
            by_ext[ext] = (good + (h in wanted or h in in_pieces), count + 1)
            precise += h in wanted or h in in_pieces
        per_type = {}
        for t in types:
            of_type = [e for e in entries if e["type"] == t]
            per_type[t] = (sum(e["sha256"] in hashes for e in of_type), len(of_type))
        results[name] = {"per_type": per_type, "precise": precise, "outputs": total, "by_ext": by_ext,
                         "pieced": len(hashes & in_pieces)}

    names = [n for n, _ in runs]
    width = 12
    print(f"{'type':<8}{'files':>6}" + "".join(f"{n + ' whole':>{width + 6}}" for n in names))
    for t in types:
        count = results[names[0]]["per_type"][t][1]
        row = f"{t:<8}{count:>6}"
        for n in names:
            got, _ = results[n]["per_type"][t]
            row += f"{got:>{width - 2}} {100.0 * got / count:5.1f} %"
        print(row)
    n_files = len(entries)
    row = f"{'total':<8}{n_files:>6}"
    for n in names:
        got = sum(g for g, _ in results[n]["per_type"].values())
        row += f"{got:>{width - 2}} {100.0 * got / max(n_files, 1):5.1f} %"
    print(row)
    row = f"{'precision':<14}"
    for n in names:
        r = results[n]
        row += f"{str(r['precise']) + '/' + str(r['outputs']):>{width - 2}} {100.0 * r['precise'] / max(r['outputs'], 1):5.1f} %"
    print(row)
    if fragmented:
        got = ", ".join(f"{n} {results[n]['pieced']}" for n in names)
        print(f"({fragmented} corpus files were not stored in one piece and are not scored for recall; "
              f"carved whole all the same: {got})")
    # Machine-readable line per carver, for the summary across scenarios.
    for n in names:
        r = results[n]
        print("SCORE " + json.dumps({"carver": n, "per_type": r["per_type"], "precise": r["precise"],
                                     "outputs": r["outputs"]}))


def cmd_summary(path):
    """One row per scenario and carver, then every scenario's files added up per type."""
    rows = {}
    times = {}
    for line in open(path):
        scenario, kind, body = line.split(" ", 2)
        data = json.loads(body)
        if kind == "TIME":
            times[scenario] = data
        else:
            rows.setdefault(scenario, []).append(data)
    print(f"{'scenario':<10}{'carver':<10}{'whole':>14}{'precision':>18}{'time':>10}")
    per_type = {}
    for scenario, carvers in rows.items():
        for r in carvers:
            got = sum(g for g, _ in r["per_type"].values())
            total = sum(n for _, n in r["per_type"].values())
            t = times.get(scenario, {}).get(r["carver"], 0.0)
            print(f"{scenario:<10}{r['carver']:<10}{got:>6}/{total:<4}{100.0 * got / max(total, 1):5.1f}%"
                  f"{r['precise']:>8}/{r['outputs']:<5}{100.0 * r['precise'] / max(r['outputs'], 1):5.1f}%{t:>9.1f}s")
            for ty, (g, n) in r["per_type"].items():
                acc = per_type.setdefault(ty, {}).setdefault(r["carver"], [0, 0])
                acc[0] += g
                acc[1] += n
    carvers = list(dict.fromkeys(r["carver"] for c in rows.values() for r in c))
    print()
    print(f"{'type':<8}" + "".join(f"{c + ' whole':>20}" for c in carvers) + "   (all scenarios)")
    for ty in sorted(per_type):
        print(f"{ty:<8}" + "".join(
            f"{per_type[ty].get(c, [0, 0])[0]:>9}/{per_type[ty].get(c, [0, 0])[1]:<4}"
            f"{100.0 * per_type[ty].get(c, [0, 1])[0] / max(per_type[ty].get(c, [0, 1])[1], 1):5.1f}%"
            for c in carvers))


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "raw":
        cmd_raw(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    elif len(sys.argv) == 6 and sys.argv[1] == "unaligned":
        cmd_raw(sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5])
    elif len(sys.argv) in (5, 6) and sys.argv[1] == "manifest":
        cmd_manifest(*sys.argv[2:])
    elif len(sys.argv) == 3 and sys.argv[1] == "summary":
        cmd_summary(sys.argv[2])
    elif len(sys.argv) >= 4 and sys.argv[1] == "score":
        cmd_score(sys.argv[2], [a.split("=", 1) for a in sys.argv[3:]])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
