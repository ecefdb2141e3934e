#!/usr/bin/env python3
"""The helper's memory per found file: starts the built PictavoHelper under
systemd-socket-activate, imports an image holding one small picture per 512-byte
block, scans it while reading every message, and prints the helper's own memory
(its anonymous resident pages: heap and stacks, not the image the engine maps)
before and after, per file found. Usage:
  helper_memory.py HELPER IMAGE [FILES] [--against OTHER_HELPER]
FILES: how many pictures the image holds (default 1000000, 512 bytes each); the
image is made when it is missing. With --against, OTHER_HELPER (say, a build of
main) scans the same image in the same run, and the ratio of the two is printed.
The target is at most 100 bytes per found file."""
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PICTURE = os.path.join(HERE, "..", "tests", "fixtures", "mvr", "drawing.gif")
RIGHT = b"org.pictavo.helper.read"


def make_image(path, files):
    with open(PICTURE, "rb") as f:
        block = f.read().ljust(512, b"\0")
    with open(path + ".part", "wb") as out:
        chunk = block * 4096
        left = files
        while left > 0:
            n = min(left, 4096)
            out.write(chunk if n == 4096 else block * n)
            left -= n
    os.rename(path + ".part", path)


def rss(pid, key="RssAnon:"):
    """Resident memory of the process's own (anonymous) pages: the scanned image,
    which the engine may map, is not the helper's memory."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1]) * 1024
    return 0


class Client:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        for _ in range(200):
            try:
                self.sock.connect(path)
                break
            except OSError:
                time.sleep(0.05)
        self.sock.sendall(RIGHT.ljust(32, b"\0") + struct.pack("=III", os.getuid(), os.getgid(), os.getpid()))
        self.buffer = b""

    def send(self, text):
        self.sock.sendall(text.encode())

    def until(self, prefix, count_prefix=None):
        """Reads up to and including a message starting with prefix; returns how
        many messages starting with count_prefix came before it."""
        counted = 0
        marker = b"COMMAND:"
        while True:
            # Walks the buffer by index (slicing it per message would make this client,
            # not the helper, the slow end of a scan reporting a million files).
            start = self.buffer.find(marker)
            while start >= 0:
                nxt = self.buffer.find(marker, start + 1)
                if nxt < 0:
                    break
                if count_prefix and self.buffer.startswith(count_prefix, start):
                    counted += 1
                if self.buffer.startswith(prefix, start):
                    self.buffer = self.buffer[nxt:]
                    return counted
                start = nxt
            if start > 0:
                self.buffer = self.buffer[start:]
            if self.buffer.startswith(prefix) and self.buffer.endswith(b"}"):
                return counted
            data = self.sock.recv(1 << 20)
            if not data:
                raise SystemExit("the helper closed the connection")
            self.buffer += data


def start_helper(helper):
    """The helper under systemd-socket-activate on a private socket, its output
    in a log beside it: (process, socket path, log)."""
    folder = tempfile.mkdtemp(prefix="pictavo-bench-")
    path = os.path.join(folder, "helper.socket")
    log = open(os.path.join(folder, "helper.log"), "w")
    proc = subprocess.Popen(["systemd-socket-activate", "-l", path, "--fdname=Listener",
                             "-E", "PICTAVO_AUTHORIZATION=environment", helper], stdout=log, stderr=log)
    deadline = time.time() + 30
    while not os.path.exists(path):
        if time.time() > deadline or proc.poll() is not None:
            proc.kill()
            raise SystemExit("the helper's socket %s did not appear" % path)
        time.sleep(0.02)
    return proc, path, log


def connect_and_import(path, image):
    """A client on the helper's socket, with image imported as a device."""
    client = Client(path)
    client.send("COMMAND:GetDeviceList:{}")
    client.until(b"COMMAND:GetDeviceList:")
    client.send("COMMAND:AddDeviceAndPartition:{%s}" % image)
    client.until(b"COMMAND:AddDeviceAndPartition:")
    return client


TARGET_BYTES_PER_FILE = 100


def measure(helper, image):
    """Scans image with helper; returns (files found, bytes per file, seconds)."""
    proc, path, log = start_helper(helper)
    try:
        client = connect_and_import(path, image)
        idle = rss(proc.pid)
        started = time.time()
        client.send("COMMAND:FindRecoveryDirList:{1:%s}" % image)
        found = client.until(b"COMMAND:FindRecoveryDirList:finish", b"COMMAND:FindRecoveryDirList:file:")
        seconds = time.time() - started
        after = rss(proc.pid)
        print("helper                 %s" % helper)
        print("files found            %d" % found)
        print("scan seconds           %.1f" % seconds)
        print("helper idle memory     %.1f MiB (anonymous resident pages)" % (idle / 1048576.0))
        print("helper memory after    %.1f MiB" % (after / 1048576.0))
        print("helper peak (VmHWM)    %.1f MiB, of which the mapped image may be part" % (rss(proc.pid, "VmHWM:") / 1048576.0))
        per_file = (after - idle) / float(found) if found else 0.0
        if found:
            print("helper bytes per file  %.0f" % per_file)
        return found, per_file, seconds
    finally:
        proc.kill()
        proc.wait()
        log.close()


def main():
    args = sys.argv[1:]
    other = None
    if "--against" in args:
        at = args.index("--against")
        other = args[at + 1]
        del args[at:at + 2]
    helper, image = args[0], args[1]
    files = int(args[2]) if len(args) > 2 else 1000000
    if not os.path.exists(image):
        print("making %s (%d pictures)" % (image, files), flush=True)
        make_image(image, files)
    found, per_file, seconds = measure(helper, image)
    print("target ratio           %.2f  (bytes per file / %d, target <= 1)" %
          (per_file / TARGET_BYTES_PER_FILE, TARGET_BYTES_PER_FILE))
    if other:
        print()
        other_found, other_per_file, other_seconds = measure(other, image)
        print()
        if other_found != found:
            print("files found differ: %d against %d" % (found, other_found))
        if other_per_file:
            print("bytes per file         %.0f against %.0f, ratio %.2f" %
                  (per_file, other_per_file, per_file / other_per_file))
        if other_seconds:
            print("scan seconds           %.1f against %.1f, ratio %.2f (the client reads every message)" %
                  (seconds, other_seconds, seconds / other_seconds))


if __name__ == "__main__":
    main()
