#!/usr/bin/env python3
"""The data side of bench/fs_recall.sh.

  fs_recall.py manifest LIST BEFORE HOLES
                                        the files put on the volume (LIST: source and
                                        path on the volume, one a line, tab between),
                                        with where the volume's listing (fs_probe's,
                                        BEFORE) had them before the deletions: in one
                                        piece or more; every second one and the folder
                                        Archiv are then deleted. HOLES: the files
                                        deleted first to make holes (as LIST): not
                                        scored, but an output that is one of them is
                                        an original
  fs_recall.py score MANIFEST NAME=DIR...
                                        per tool's output folder: byte-exact, with the
                                        right name, in the right folder, for live and
                                        deleted files, contiguous and in pieces; and
                                        precision
  fs_recall.py summary SCORES           every scenario's scores together
"""
import hashlib
import json
import os
import re
import sys

CATEGORIES = [("live", False), ("live", True), ("deleted", False), ("deleted", True)]


def sha(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def all_zero(path):
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            if block.strip(b"\0"):
                return False
    return True


def manifest(list_path, before_path, holes_path):
    pieces = {}
    for line in open(before_path, encoding="utf-8", errors="replace"):
        m = re.match(r"file \d+ state \d+ data size \d+ mtime -?\d+ runs(.*) resident \d+ path '(.*)'$", line.rstrip("\n"))
        if m:
            pieces[m.group(2)] = len(m.group(1).split())
    entries = []
    for number, line in enumerate(open(list_path, encoding="utf-8"), 1):
        source, path = line.rstrip("\n").split("\t")
        entries.append({
            "path": path,
            "sha": sha(source),
            "size": os.path.getsize(source),
            "fragmented": pieces.get(path, 1) > 1,
            "deleted": number % 2 == 0 or path.startswith("Archiv/"),
        })
    for line in open(holes_path, encoding="utf-8"):
        source, path = line.rstrip("\n").split("\t")
        entries.append({"path": path, "sha": sha(source), "size": os.path.getsize(source), "hole": True})
    json.dump(entries, sys.stdout, ensure_ascii=False, indent=0)


def outputs_of(folder):
    by_sha = {}
    count = 0
    for root, _, names in os.walk(folder):
        for name in names:
            full = os.path.join(root, name)
            if not os.path.isfile(full) or os.path.islink(full) or os.path.getsize(full) == 0:
                continue
            # The tools' own reports beside what they recovered.
            if name in ("report.xml", "photorec.ses", "recovery-report.csv") or all_zero(full):
                continue
            count += 1
            by_sha.setdefault(sha(full), []).append(os.path.relpath(full, folder))
    return by_sha, count


def score(manifest_path, runs):
    everything = json.load(open(manifest_path, encoding="utf-8"))
    originals = {f["sha"] for f in everything}
    files = [f for f in everything if not f.get("hole")]
    result = {}
    for run in runs:
        name, folder = run.split("=", 1)
        by_sha, total = outputs_of(folder)
        precise = sum(len(paths) for s, paths in by_sha.items() if s in originals and len(paths) == 1)
        # An original recovered twice counts once as precise: the other copy is a duplicate.
        duplicates = sum(len(paths) - 1 for s, paths in by_sha.items() if s in originals and len(paths) > 1)
        precise += sum(1 for s, paths in by_sha.items() if s in originals and len(paths) > 1)
        row = {"outputs": total, "precise": precise, "duplicates": duplicates}
        for state, fragmented in CATEGORIES:
            group = [f for f in files if (f["deleted"] == (state == "deleted")) and f["fragmented"] == fragmented]
            exact = named = foldered = 0
            for f in group:
                paths = by_sha.get(f["sha"], [])
                base = os.path.basename(f["path"])
                exact += bool(paths)
                named += any(os.path.basename(p) == base for p in paths)
                foldered += any(p == f["path"] or p.endswith("/" + f["path"]) for p in paths)
            row["%s %s" % (state, "pieces" if fragmented else "contiguous")] = [exact, named, foldered, len(group)]
        row["exact"] = sum(row["%s %s" % (s, "pieces" if fr else "contiguous")][0] for s, fr in CATEGORIES)
        row["files"] = len(files)
        result[name] = row
    print("%-12s %-22s %8s %8s %8s" % ("tool", "files", "exact", "+name", "+folder"))
    for name, row in result.items():
        for state, fragmented in CATEGORIES:
            key = "%s %s" % (state, "pieces" if fragmented else "contiguous")
            e, n, fo, t = row[key]
            print("%-12s %-22s %8s %8s %8s" % (name, key + " (%d)" % t, e, n, fo))
        prec = 100.0 * row["precise"] / row["outputs"] if row["outputs"] else 100.0
        print("%-12s %-22s %8d of %d; precision %.1f %% (%d outputs, %d duplicates)" % (
            name, "all", row["exact"], row["files"], prec, row["outputs"], row["duplicates"]))
    print("SCORE " + json.dumps(result, ensure_ascii=False))


def summary(path):
    lines = [l.split(" SCORE ", 1) for l in open(path, encoding="utf-8") if " SCORE " in l]
    print("%-8s %-12s %10s %12s %12s %12s %10s" % ("volume", "tool", "exact", "named", "in folder", "del.pieces", "precision"))
    for scenario, text in lines:
        for tool, row in json.loads(text).items():
            named = sum(row[k][1] for k in row if isinstance(row[k], list))
            foldered = sum(row[k][2] for k in row if isinstance(row[k], list))
            dp = row["deleted pieces"]
            prec = 100.0 * row["precise"] / row["outputs"] if row["outputs"] else 100.0
            print("%-8s %-12s %6d/%-3d %12d %12d %8d/%-3d %9.1f%%" % (
                scenario, tool, row["exact"], row["files"], named, foldered, dp[0], dp[3], prec))


if __name__ == "__main__":
    command = sys.argv[1] if len(sys.argv) > 1 else ""
    if command == "manifest":
        manifest(sys.argv[2], sys.argv[3], sys.argv[4])
    elif command == "score":
        score(sys.argv[2], sys.argv[3:])
    elif command == "summary":
        summary(sys.argv[2])
    else:
        sys.exit(__doc__)
