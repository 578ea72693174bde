#!/usr/bin/env python3
"""The window's transfer queue against the engine alone, on the same tree and server.

The tree (300 files of 1 to 20 KiB in 10 folders and one of 50 MiB) is served by pyftpdlib
on loopback. Each run downloads it once with engine_driver (its whole process: start,
login, copy) and once through the real window offscreen (bench_window --tree: from the
click on "Kopiuj" to the queue's end; then once more with the browsing connection's F5
timed while the queue runs, against its time while idle). Prints the medians, the ratio and the listing times.

    bench_queue.py --build BUILD_DIR [--runs N] [--parallel N]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tree"))
import benchkit  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--parallel", type=int, default=2)
    args = parser.parse_args()
    engine = os.path.join(args.build, "bench/engine/engine_driver")
    window = os.path.join(args.build, "bench/window/bench_window")
    with tempfile.TemporaryDirectory(prefix="plovik-bench-queue.") as work:
        served = os.path.join(work, "served")
        benchkit.make_tree(os.path.join(served, "tree"))
        expected = benchkit.tree_digest(os.path.join(served, "tree"))
        engine_s, window_s, idle_ms, busy_ms = [], [], [], []
        with benchkit.PyFtpd(served) as server:
            env = dict(os.environ, PLOVIK_PASSWORD=benchkit.PASSWORD)
            for run in range(args.runs):
                local = os.path.join(work, "engine-%d" % run)
                os.makedirs(local)
                measured = benchkit.run([engine, "--port", str(server.port), "--user", benchkit.USER, "--parallel",
                                         str(args.parallel), "get", "/tree", os.path.join(local, "tree")], 600, env=env)
                if not measured.ok:
                    sys.exit("engine_driver failed")
                engine_s.append(measured.wall)
                if benchkit.tree_digest(os.path.join(local, "tree")) != expected:
                    sys.exit("engine_driver: the tree differs")
                # Timed alone (--browse 0), then again with F5 pressed while it runs.
                for browse in ("0", "1"):
                    local = os.path.join(work, "window-%d-%s" % (run, browse))
                    os.makedirs(local)
                    out = subprocess.run([window, "--port", str(server.port), "--tree", "tree", "--dir", local,
                                          "--parallel", str(args.parallel), "--browse", browse], capture_output=True,
                                         text=True, timeout=600, env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
                    if out.returncode != 0:
                        sys.exit("bench_window: " + out.stderr.strip())
                    values = dict(pair.partition("=")[::2] for pair in out.stdout.split())
                    if benchkit.tree_digest(os.path.join(local, "tree")) != expected:
                        sys.exit("bench_window: the tree differs")
                    if browse == "0":
                        window_s.append(float(values["tree"]))
                        idle_ms.append(float(values["list_idle_ms"]))
                    else:
                        busy_ms.append(float(values["list_busy_ms"]))
    e, w = statistics.median(engine_s), statistics.median(window_s)
    print("queue of the tree, %d connections, medians of %d (load %s)" % (args.parallel, args.runs,
                                                                         benchkit.load_average()))
    print("  engine_driver (whole process)   %8.3f s" % e)
    print("  window, click to queue's end    %8.3f s" % w)
    print("  window / engine                 %8.2f   (target at most 1.1)" % (w / e))
    print("  F5 while idle                   %8.1f ms" % statistics.median(idle_ms))
    print("  F5 while the queue runs         %8.1f ms" % statistics.median(busy_ms))


if __name__ == "__main__":
    main()
