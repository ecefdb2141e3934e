#!/usr/bin/env python3
"""The helper's memory per found file: starts the built PictavoHelper under
systemd-socket-activate, imports an image holding one small picture per 512-byte
block, scans it while reading every message, and prints the helper's resident
memory before and after, per file found. Usage:
  helper_memory.py HELPER IMAGE [FILES]   (FILES: how many pictures the image holds)
The image is made when it is missing (FILES, default 1000000, 512 bytes each)."""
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
            start = self.buffer.find(marker)
            while start >= 0:
                nxt = self.buffer.find(marker, start + 1)
                if nxt < 0:
                    break
                message = self.buffer[start:nxt]
                self.buffer = self.buffer[nxt:]
                start = 0
                if count_prefix and message.startswith(count_prefix):
                    counted += 1
                if message.startswith(prefix):
                    return counted
            if self.buffer.startswith(prefix) and self.buffer.endswith(b"}"):
                return counted
            data = self.sock.recv(1 << 20)
            if not data:
                raise SystemExit("the helper closed the connection")
            self.buffer += data


def start_helper(helper):
    """The helper under systemd-socket-activate on a private socket: (process, socket
    path, log file), the socket there once this returns."""
    folder = tempfile.mkdtemp(prefix="pictavo-bench-")
    path = os.path.join(folder, "helper.socket")
    log = open(os.path.join(folder, "helper.log"), "w")
    proc = subprocess.Popen(["systemd-socket-activate", "-l", path, "--fdname=Listener",
                             "-E", "PICTAVO_AUTHORIZATION=environment", helper],
                            stdout=log, stderr=log)
    while not os.path.exists(path):
        time.sleep(0.02)
    return proc, path, log


def main():
    helper, image = sys.argv[1], sys.argv[2]
    files = int(sys.argv[3]) if len(sys.argv) > 3 else 1000000
    if not os.path.exists(image):
        print("making %s (%d pictures)" % (image, files), flush=True)
        make_image(image, files)
    proc, path, log = start_helper(helper)
    try:
        client = Client(path)
        client.send("COMMAND:GetDeviceList:{}")
        client.until(b"COMMAND:GetDeviceList:")
        client.send("COMMAND:AddDeviceAndPartition:{%s}" % image)
        client.until(b"COMMAND:AddDeviceAndPartition:")
        idle = rss(proc.pid)
        started = time.time()
        client.send("COMMAND:FindRecoveryDirList:{1:%s}" % image)
        found = client.until(b"COMMAND:FindRecoveryDirList:finish", b"COMMAND:FindRecoveryDirList:file:")
        seconds = time.time() - started
        after = rss(proc.pid)
        print("files found            %d" % found)
        print("scan seconds           %.1f" % seconds)
        print("helper idle memory     %.1f MiB (anonymous resident pages)" % (idle / 1048576.0))
        print("helper memory after    %.1f MiB" % (after / 1048576.0))
        print("helper peak (VmHWM)    %.1f MiB, of which the mapped image may be part" % (rss(proc.pid, "VmHWM:") / 1048576.0))
        if found:
            print("helper bytes per file  %.0f" % ((after - idle) / float(found)))
    finally:
        proc.kill()
        proc.wait()
        log.close()


if __name__ == "__main__":
    main()
