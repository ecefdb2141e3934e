#!/usr/bin/env python3
"""Strangers against the helper before it has its client: another user (uid
nobody) holds 200 stalled connections and opens connections with a refused
handshake as fast as it can, and the proper client (root) connects meanwhile.
Prints, for each helper given, how long the proper client waits for its first
reply (alone, and under the strangers, and the ratio), and the lines and bytes
per second the helper writes to its log under the flood alone (every refused
handshake read). Run as root. Usage:
  helper_starvation.py HELPER [HELPER...]      (e.g. this build's and main's)"""
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

RIGHT = b"org.pictavo.helper.read"
NOBODY = 65534
STALLED = 200
FLOODERS = 2
FLOOD_SECONDS = 10
CLIENT_LIMIT = 60.0  # how long a proper client waits before it gives up
ROUNDS = int(os.environ.get("ROUNDS", "3"))


def handshake(right=RIGHT):
    return right.ljust(32, b"\0") + struct.pack("=III", os.getuid(), os.getgid(), os.getpid())


class Helper:
    def __init__(self, exe, folder):
        self.folder = folder
        self.socket = os.path.join(folder, "helper.socket")
        self.out = os.path.join(folder, "helper.out.log")
        self.err = os.path.join(folder, "helper.err.log")
        for path in (self.socket, self.out, self.err):
            if os.path.exists(path):
                os.unlink(path)
        env = dict(os.environ, PICTAVO_AUTHORIZATION="environment")
        self.process = subprocess.Popen(
            ["systemd-socket-activate", "-l", self.socket, "--fdname=Listener",
             "-E", "PICTAVO_AUTHORIZATION=environment", exe],
            stdout=open(self.out, "ab"), stderr=open(self.err, "ab"), env=env)
        for _ in range(400):
            if os.path.exists(self.socket):
                break
            time.sleep(0.01)
        os.chmod(self.socket, 0o666)

    def stop(self):
        self.process.kill()
        self.process.wait()


def as_nobody(body):
    """Runs body in a child process of uid nobody; returns its pid."""
    pid = os.fork()
    if pid == 0:
        try:
            os.setgroups([])
            os.setresgid(NOBODY, NOBODY, NOBODY)
            os.setresuid(NOBODY, NOBODY, NOBODY)
            body()
        finally:
            os._exit(0)
    return pid


def hold_stalled(path):
    """Keeps STALLED connections open, each with half a handshake; a closed one is
    opened again."""
    held = []
    while True:
        while len(held) < STALLED:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                s.connect(path)
                s.send(handshake()[:20])
                held.append(s)
            except OSError:
                s.close()
                time.sleep(0.01)
        time.sleep(0.05)
        alive = []
        for s in held:
            try:
                s.setblocking(False)
                if s.recv(1) == b"":
                    s.close()
                    continue
            except BlockingIOError:
                pass
            except OSError:
                s.close()
                continue
            alive.append(s)
        held = alive


def flood(path):
    wrong = handshake(b"org.pictavo.helper.write")
    while True:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(path)
            s.send(wrong)
        except OSError:
            pass
        s.close()


class TimedOut(Exception):
    pass


def on_alarm(signum, frame):
    raise TimedOut()


def proper_client_wait(path):
    """Seconds from connecting to the first reply, or None when none came in time.
    The connect blocks, as the client program's does, while the listen queue is full."""
    start = time.monotonic()
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    signal.signal(signal.SIGALRM, on_alarm)
    signal.setitimer(signal.ITIMER_REAL, CLIENT_LIMIT)
    try:
        s.connect(path)
        s.sendall(handshake() + b"COMMAND:PauseSearch:{1}")
        got = b""
        while not got.endswith(b"}"):
            data = s.recv(4096)
            if not data:
                return None
            got += data
    except (OSError, TimedOut):
        return None
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        s.close()
    return time.monotonic() - start


def log_size(helper):
    total_bytes = lines = 0
    for path in (helper.out, helper.err):
        with open(path, "rb") as f:
            data = f.read()
        total_bytes += len(data)
        lines += data.count(b"\n")
    return lines, total_bytes


def kill_all(pids):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os.waitpid(pid, 0)


def flood_log_rate(exe, folder):
    """Lines and bytes per second the helper logs while strangers flood it with
    refused handshakes (no stalled connections, so every one is read)."""
    helper = Helper(exe, folder)
    os.chmod(folder, 0o755)
    strangers = [as_nobody(lambda: flood(helper.socket)) for _ in range(FLOODERS)]
    time.sleep(1)  # the strangers are at full strength
    lines0, bytes0 = log_size(helper)
    t0 = time.monotonic()
    time.sleep(FLOOD_SECONDS)
    lines1, bytes1 = log_size(helper)
    seconds = time.monotonic() - t0
    kill_all(strangers)
    helper.stop()
    return (lines1 - lines0) / seconds, (bytes1 - bytes0) / seconds


def measure(exe, folder):
    alone, crowded = [], []
    flood_lines = flood_bytes = 0.0
    for _ in range(ROUNDS):
        helper = Helper(exe, folder)
        alone.append(proper_client_wait(helper.socket))
        helper.stop()

        lines, bytes_ = flood_log_rate(exe, folder)
        flood_lines, flood_bytes = max(flood_lines, lines), max(flood_bytes, bytes_)

        helper = Helper(exe, folder)
        os.chmod(folder, 0o755)
        strangers = [as_nobody(lambda: hold_stalled(helper.socket))]
        strangers += [as_nobody(lambda: flood(helper.socket)) for _ in range(FLOODERS)]
        time.sleep(2)  # the strangers are at full strength
        crowded.append(proper_client_wait(helper.socket))
        kill_all(strangers)
        helper.stop()
    return alone, crowded, flood_lines, flood_bytes


def worst(waits):
    return None if any(w is None for w in waits) else max(waits)


def show(seconds):
    return ">%.0f s" % CLIENT_LIMIT if seconds is None else "%.3f s" % seconds


def main():
    if os.geteuid() != 0 or len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    print("%d stalled connections and %d flooding processes of uid %d; worst of %d rounds; flood %d s"
          % (STALLED, FLOODERS, NOBODY, ROUNDS, FLOOD_SECONDS))
    print("%-50s %10s %12s %9s %12s %14s" % ("helper", "alone", "strangers", "x alone", "log lines/s",
                                          "log bytes/s"))
    for exe in sys.argv[1:]:
        with tempfile.TemporaryDirectory(prefix="pictavo-starve-") as folder:
            alone, crowded, lines, bytes_ = measure(os.path.abspath(exe), folder)
        a, c = worst(alone), worst(crowded)
        ratio = "-" if a is None or c is None else "%.1f" % (c / a)
        print("%-50s %10s %12s %9s %12.0f %14.0f" % (exe[-50:], show(a), show(c), ratio, lines, bytes_))
    return 0


if __name__ == "__main__":
    sys.exit(main())
