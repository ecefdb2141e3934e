#!/usr/bin/env python3
"""The file-system pass alone on a large card: starts the built PictavoHelper under
systemd-socket-activate, imports the card, runs the scan with the file-system pass
only (no carving), and prints its time and the helper's memory per listed file,
beside the same on a card with an empty file system of the same size (the pass's
fixed cost). Usage: fs_pass.py HELPER CARD EMPTY_CARD"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from helper_memory import connect_and_import, rss, start_helper  # noqa: E402

FILE_SYSTEM_ONLY = 1024  # the scan mask's bit: list, do not carve


def measure(helper, image):
    proc, path, log = start_helper(helper)
    try:
        client = connect_and_import(path, image)
        idle = rss(proc.pid)
        started = time.time()
        client.send("COMMAND:FindRecoveryDirList:{%d:%s}" % (FILE_SYSTEM_ONLY, image))
        listed = client.until(b"COMMAND:FindRecoveryDirList:finish", b"COMMAND:FindRecoveryDirList:file:")
        seconds = time.time() - started
        return listed, seconds, rss(proc.pid) - idle
    finally:
        proc.kill()
        proc.wait()
        log.close()


def main():
    helper, card, empty = sys.argv[1], sys.argv[2], sys.argv[3]
    base_files, base_seconds, base_memory = measure(helper, empty)
    files, seconds, memory = measure(helper, card)
    print("card %.0f GiB: %d files listed in %.2f s (empty file system of the same size: %.2f s)" % (
        os.path.getsize(card) / 2.0 ** 30, files, seconds, base_seconds))
    if files:
        print("helper memory per listed file: %.0f B (%.1f MiB for the listing, %.1f MiB with none)" % (
            (memory - base_memory) / float(files), memory / 1048576.0, base_memory / 1048576.0))
    print("ratio: the pass on the full card takes %.1f x the empty card's" % (seconds / base_seconds if base_seconds else 0))


if __name__ == "__main__":
    main()
