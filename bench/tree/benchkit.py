"""What the whole-program benchmarks over the latency relay share: the fixtures (a tree of
small files and one large file, a large single file, all made from a seed), the servers
(pyftpdlib on a real folder, the project's bench_ftpd), the relay, a measured run of a
program and the table it is printed in.

Loopback only: every server, relay and client here uses 127.0.0.1. Every child has a time
limit; servers and relays end when the harness lets go of their standard input."""
import hashlib
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

KiB = 1024
MiB = 1024 * KiB
GiB = 1024 * MiB

USER = "tester"
PASSWORD = "secret"

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


# ---------------------------------------------------------------------------------------
# Fixtures

def random_bytes(seed, size):
    """Deterministic bytes: the same seed gives the same file on every run and machine."""
    return random.Random(seed).randbytes(size)


def make_tree(root, seed=24, folders=10, files=300, smallest=1 * KiB, largest=20 * KiB, big=50 * MiB):
    """The tree fixture under root: files spread over folders ("d00" ...), each of a size
    between smallest and largest, and one file of big bytes at the top. Returns the
    digest of the tree (tree_digest's form)."""
    os.makedirs(root, exist_ok=True)
    sizes = random.Random(seed)
    for i in range(files):
        folder = os.path.join(root, "d%02d" % (i % folders))
        os.makedirs(folder, exist_ok=True)
        name = "f%03d.bin" % i
        with open(os.path.join(folder, name), "wb") as f:
            f.write(random_bytes("%s:%d" % (seed, i), sizes.randint(smallest, largest)))
    if big > 0:
        make_big_file(os.path.join(root, "big.bin"), big, seed="%s:big" % seed)
    return tree_digest(root)


def make_big_file(path, size, seed=24):
    """A file of size bytes, written in 1 MiB pieces of seeded random bytes."""
    chunks = random.Random(seed)
    with open(path, "wb") as f:
        left = size
        while left > 0:
            n = min(left, MiB)
            f.write(chunks.randbytes(n))
            left -= n


def tree_digest(root):
    """{relative path: (size, sha256)} of every file under root; folders by their files."""
    digest = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            h = hashlib.sha256()
            with open(path, "rb") as f:
                while True:
                    block = f.read(4 * MiB)
                    if not block:
                        break
                    h.update(block)
            digest[os.path.relpath(path, root)] = (os.path.getsize(path), h.hexdigest())
    return digest


def tree_difference(expected, root):
    """'' when root holds exactly the expected files, else what differs, briefly."""
    if not os.path.isdir(root):
        return "%s is missing" % root
    got = tree_digest(root)
    missing = sorted(set(expected) - set(got))
    extra = sorted(set(got) - set(expected))
    wrong = sorted(p for p in set(expected) & set(got) if expected[p] != got[p])
    if not (missing or extra or wrong):
        return ""
    parts = []
    for label, paths in (("missing", missing), ("extra", extra), ("different", wrong)):
        if paths:
            parts.append("%d %s (%s)" % (len(paths), label, ", ".join(paths[:3])))
    return "; ".join(parts)


def remove(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.unlink(path)


# ---------------------------------------------------------------------------------------
# Servers and the relay: children that print their port first and end when their standard
# input closes (pyftpdlib is ended by its process id).

class Child:
    def __init__(self, argv, port_prefix=""):
        self.argv = argv
        self.process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
        line = self.process.stdout.readline().decode(errors="replace").strip()
        if not line.startswith(port_prefix):
            self.stop()
            raise RuntimeError("%s did not start: %r" % (argv[0], line))
        self.port = int(line[len(port_prefix):])

    def stop(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.close()
            except OSError:
                pass
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()


class PyFtpd(Child):
    """pyftpdlib (tests/support/ftpd.py) on 127.0.0.1 serving root, user tester/secret."""

    def __init__(self, root):
        super().__init__(["/usr/bin/python3", os.path.join(SOURCE, "tests/support/ftpd.py"), root, USER, PASSWORD])

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class BenchFtpd(Child):
    """The project's bench_ftpd: gen-<bytes> is a generated file, uploads are dropped."""

    def __init__(self, binary, lifetime=3600):
        super().__init__([binary, "--lifetime", str(lifetime)], "PORT ")


class Relay(Child):
    """bench_relay in front of a server on 127.0.0.1, delay_ms each way. Its log is read
    as it comes, so traffic() can tell what a client sent through it."""

    def __init__(self, binary, target_port, delay_ms, lifetime=3600, plain=False):
        # plain: every connection passed as it is (SSH), nothing of FTP rewritten.
        super().__init__([binary, "--target-port", str(target_port), "--delay-ms", str(delay_ms),
                          "--lifetime", str(lifetime), "--log"] + (["--plain"] if plain else []), "PORT ")
        self.lines = []
        self.changed = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.process.stdout:
            with self.changed:
                self.lines.append(raw.decode(errors="replace").strip())
                self.changed.notify_all()

    def mark(self):
        with self.changed:
            return len(self.lines)

    def traffic(self, since, timeout=10):
        """What went through the relay since mark(), once every control connection opened
        since then has ended (waiting at most timeout seconds, and 2 more for the data
        connections): {"connections", "commands", "data", "verbs": {verb: count}}."""
        deadline = time.monotonic() + timeout
        data_deadline = None
        with self.changed:
            while True:
                lines = self.lines[since:]
                opened = sum(1 for line in lines if line == "OPEN")
                ended = [line.split() for line in lines if line.startswith("CONTROL ")]
                passive = sum(1 for line in lines if line.startswith("PASV "))
                data = sum(1 for line in lines if line.startswith("DATA "))
                now = time.monotonic()
                if opened == len(ended) and data_deadline is None:
                    data_deadline = now + 2
                if data_deadline is not None and (data >= passive or now >= data_deadline):
                    break
                if now >= deadline:
                    break
                self.changed.wait(max(0.01, min(deadline, data_deadline or deadline) - now))
        verbs = {}
        for words in ended:
            for word in words[4:]:
                verb, _, count = word.partition("=")
                verbs[verb] = verbs.get(verb, 0) + int(count)
        return {"connections": opened, "commands": sum(int(w[3]) for w in ended if len(w) > 3), "data": data,
                "verbs": verbs}


# ---------------------------------------------------------------------------------------
# Measuring

class Sample:
    def __init__(self, ok, wall, user, sys_, rss_kib, note=""):
        self.ok, self.wall, self.user, self.sys, self.rss_kib, self.note = ok, wall, user, sys_, rss_kib, note
        self.traffic = None  # what the relay saw of the run (Relay.traffic)

    @property
    def cpu(self):
        return self.user + self.sys


TIME = "/usr/bin/time"


def run(argv, limit, env=None, log=None, cwd=None):
    """Runs argv and measures it: wall from a monotonic clock around start and reaping; CPU
    and peak resident memory of the client alone from GNU time, which forks it (a child of
    this interpreter would carry the interpreter's peak memory across its exec). Killed
    after limit seconds."""
    out = open(log, "ab") if log else subprocess.DEVNULL
    measured = tempfile.NamedTemporaryFile(prefix="plovik-time.", delete=False)
    measured.close()
    try:
        start = time.monotonic()
        process = subprocess.Popen([TIME, "-f", "%U %S %M", "-o", measured.name, "--"] + argv, stdin=subprocess.DEVNULL,
                                   stdout=out, stderr=out, env=env, cwd=cwd, start_new_session=True)

        def overrun():
            print("time limit of %d s reached: killing %s" % (limit, argv[0]), file=sys.stderr, flush=True)
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

        timer = threading.Timer(limit, overrun)
        timer.start()
        try:
            status = process.wait()
        finally:
            timer.cancel()
        wall = time.monotonic() - start
        with open(measured.name) as f:
            lines = f.read().split("\n")
    finally:
        os.unlink(measured.name)
        if log:
            out.close()
    user = sys_ = 0.0
    rss = 0
    for line in lines:
        words = line.split()
        if len(words) == 3:
            try:
                user, sys_, rss = float(words[0]), float(words[1]), int(words[2])
            except ValueError:
                pass
    note = "" if status == 0 else "exit status %d" % status
    return Sample(status == 0, wall, user, sys_, rss, note)


class Series:
    """All samples of one case; failed runs are counted, not measured."""

    def __init__(self, name, payload=0):
        self.name, self.payload = name, payload
        self.samples, self.failures, self.notes = [], 0, []

    def add(self, sample):
        if sample.ok:
            self.samples.append(sample)
        else:
            self.failures += 1
            self.notes.append(sample.note)
            print("%s: run failed: %s" % (self.name, sample.note), file=sys.stderr, flush=True)

    def median(self, what):
        return statistics.median(what(s) for s in self.samples) if self.samples else 0.0

    @property
    def wall(self):
        return self.median(lambda s: s.wall)


HEADER = "%-58s %9s %15s %9s %8s %8s %8s %8s %9s" % ("case", "wall s", "wall min-max", "MiB/s", "CPU s", "CPU min",
                                                       "user s", "sys s", "peak MiB")


def row(series):
    """One line of the table, in the columns of the transfer benchmarks' table."""
    s = series
    if not s.samples:
        return "%-58s %s" % (s.name, "FAILED" if s.failures else "not run")
    walls = [x.wall for x in s.samples]
    rate = "%.0f" % (s.payload / MiB / s.wall) if s.payload and s.wall > 0 else ""
    return "%-58s %9.3f %15s %9s %8.3f %8.3f %8.3f %8.3f %9.1f%s" % (
        s.name, s.wall, "%.3f-%.3f" % (min(walls), max(walls)), rate, s.median(lambda x: x.cpu),
        min(x.cpu for x in s.samples), s.median(lambda x: x.user), s.median(lambda x: x.sys),
        s.median(lambda x: x.rss_kib / 1024.0), "  (some runs failed)" if s.failures else "")


def target(name, measured, met):
    return "%-58s %s" % (name, "not measured (runs failed)" if not measured else "met" if met else "MISSED")


def load_average():
    try:
        with open("/proc/loadavg") as f:
            return " ".join(f.read().split()[:3])
    except OSError:
        return "?"
