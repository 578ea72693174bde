"""SFTP whole-program comparisons on one sshd of their own: a large file down and up,
plovik-ftp against OpenSSH's sftp and curl's sftp://, straight and through the latency
relay; the tree fixture through the relay, plovik-ftp get -r / put -r and mirror against
lftp mirror over sftp.

    /usr/bin/python3 bench/sftp/bench_sftp.py --build BUILD [--work DIR] [--runs 3]
        [--delay-ms 25] [--connections 8] [--big BYTES] [--parts big,tree]
        [--tree-files 300] [--tree-big BYTES] [--driver-args "--requests 64 ..."]
        [--curl-relay-runs 1]

BUILD holds plovik-ftp and bench/relay/bench_relay (and, when built, bench/sftp/sftp_driver:
the session alone, a row of its own). sshd (OpenSSH, internal-sftp) runs on 127.0.0.1 with
a host key and a user key made for the run; as root it sits in a private mount namespace
with a /run of its own, so nothing of the machine changes. Every client logs in with the
same key and checks the same host key. Parts:
  big    a --big file (1 GiB) downloaded and uploaded, straight and through the relay
         (--plain, --delay-ms each way): plovik-ftp, sftp -b, curl (when its Protocols
         list sftp; through the relay --curl-relay-runs times only: its upload there runs
         at about 1 MiB/s); each copy is compared with the original.
  tree   the tree fixture (benchkit.make_tree: 300 files of 1 to 20 KiB in 10 folders and
         one of 50 MiB) through the relay: plovik-ftp get -r / put -r and mirror / mirror -R
         with --parallel 1 and --connections, against lftp mirror (-R) --parallel=1 and =N
         over sftp (its ssh with the same key and known hosts file).
Runs are interleaved (each client once per round); medians of --runs. Loopback only."""
import argparse
import base64
import filecmp
import hashlib
import os
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tree"))
import benchkit as kit  # noqa: E402


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Sshd:
    """OpenSSH's sshd on 127.0.0.1 serving root with internal-sftp; the host key and a
    user key (for the user running this) made in directory."""

    def __init__(self, directory, root):
        self.directory, self.root = directory, root
        os.makedirs(directory, exist_ok=True)
        self.host_key = os.path.join(directory, "host_key")
        self.key = os.path.join(directory, "id_user")
        for path in (self.host_key, self.key):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", path], check=True)
        shutil.copy(self.key + ".pub", os.path.join(directory, "authorized_keys"))
        config = os.path.join(directory, "sshd_config")
        with open(config, "w") as f:
            f.write("ListenAddress 127.0.0.1\nHostKey %s\nPidFile %s/sshd.pid\nAuthorizedKeysFile %s/authorized_keys\n"
                    "StrictModes no\nPermitRootLogin yes\nUsePAM no\nSubsystem sftp internal-sftp -d %s\n"
                    % (self.host_key, directory, directory, root))
        self.port = free_port()
        sshd = "/usr/sbin/sshd -D -e -f %s -p %d" % (shlex.quote(config), self.port)
        if os.geteuid() == 0:
            argv = ["unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                    "mount -t tmpfs tmpfs /run && mkdir /run/sshd && exec " + sshd]
        else:
            argv = shlex.split(sshd)
        self.log = open(os.path.join(directory, "sshd.log"), "wb")
        self.process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log,
                                        start_new_session=True)
        deadline = time.monotonic() + 20
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                if time.monotonic() > deadline or self.process.poll() is not None:
                    self.stop()
                    raise RuntimeError("sshd did not start (see %s/sshd.log)" % directory)
                time.sleep(0.05)
        with open(self.host_key + ".pub") as f:
            self.host_public = " ".join(f.read().split()[:2])
        blob = base64.b64decode(self.host_public.split()[1])
        self.host_sha256 = base64.b64encode(hashlib.sha256(blob).digest()).decode().rstrip("=")

    def known_hosts(self, path, ports):
        with open(path, "w") as f:
            for port in ports:
                f.write("[127.0.0.1]:%d %s\n" % (port, self.host_public))

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, 15)
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, 9)
                self.process.wait()
        self.log.close()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()


def curl_has_sftp(curl):
    try:
        out = subprocess.run([curl, "-V"], capture_output=True, text=True, timeout=10).stdout
    except OSError:
        return False
    return any(line.startswith("Protocols:") and " sftp" in line for line in out.split("\n"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--work")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--delay-ms", type=int, default=25)
    parser.add_argument("--connections", type=int, default=8)
    parser.add_argument("--big", type=int, default=kit.GiB)
    parser.add_argument("--parts", default="big,tree")
    parser.add_argument("--tree-files", type=int, default=300)
    parser.add_argument("--tree-big", type=int, default=50 * kit.MiB)
    parser.add_argument("--driver-args", default="")
    # curl's uploads through the relay take minutes (about 1 MiB/s): fewer runs of them.
    parser.add_argument("--curl-relay-runs", type=int, default=1)
    parser.add_argument("--lftp", default="/usr/bin/lftp")
    parser.add_argument("--curl", default="/usr/bin/curl")
    args = parser.parse_args()
    parts = set(args.parts.split(","))
    build = os.path.abspath(args.build)
    client = os.path.join(build, "plovik-ftp")
    relay_binary = os.path.join(build, "bench/relay/bench_relay")
    driver = os.path.join(build, "bench/sftp/sftp_driver")
    for binary in (client, relay_binary):
        if not os.access(binary, os.X_OK):
            sys.exit("bench_sftp: %s is not built" % binary)
    work = tempfile.mkdtemp(prefix="sftp.", dir=args.work) if args.work else tempfile.mkdtemp(prefix="plovik-sftp.")
    os.chmod(work, 0o755)
    root = os.path.join(work, "root")
    os.makedirs(root)
    log = os.path.join(work, "clients.log")
    user = os.environ.get("USER") or subprocess.run(["id", "-un"], capture_output=True, text=True).stdout.strip()
    load_before = kit.load_average()
    rows, targets, notes = [], [], []
    failures = 0
    curl = curl_has_sftp(args.curl)
    if not curl:
        notes.append("curl: its Protocols list no sftp; compared with OpenSSH's sftp only")

    with Sshd(os.path.join(work, "ssh"), root) as sshd, \
            kit.Relay(relay_binary, sshd.port, args.delay_ms, plain=True) as relay:
        known = os.path.join(work, "ssh", "known_hosts")
        sshd.known_hosts(known, [sshd.port, relay.port])
        key = sshd.key
        ours_login = [client, "-q", "-i", key, "--known-hosts", known]

        def url(port, path):
            # An absolute path: "//" after the host.
            return "sftp://%s@127.0.0.1:%d/%s" % (user, port, path)

        def openssh(port, command):
            batch = os.path.join(work, "batch-%d" % port)
            with open(batch, "w") as f:
                f.write(command + "\n")
            return ["sftp", "-q", "-b", batch, "-i", key, "-o", "UserKnownHostsFile=" + known, "-o", "BatchMode=yes",
                    "-P", str(port), "%s@127.0.0.1" % user]

        def curl_login():
            return [args.curl, "-sS", "--key", key, "--pubkey", key + ".pub", "--hostpubsha256", sshd.host_sha256]

        if "big" in parts:
            size = args.big
            big = os.path.join(root, "big.bin")
            kit.make_big_file(big, size)
            source = os.path.join(work, "source.bin")
            shutil.copy(big, source)
            got = os.path.join(work, "got.bin")
            up = os.path.join(root, "up.bin")
            clients = [
                ("plovik-ftp", lambda p: ours_login + ["get", url(p, big), got],
                 lambda p: ours_login + ["put", source, url(p, up)]),
                ("sftp (OpenSSH)", lambda p: openssh(p, "get %s %s" % (big, got)),
                 lambda p: openssh(p, "put %s %s" % (source, up))),
            ]
            if curl:
                clients.append(("curl sftp://", lambda p: curl_login() + ["-o", got, "sftp://%s@127.0.0.1:%d%s" % (user, p, big)],
                                lambda p: curl_login() + ["-T", source, "sftp://%s@127.0.0.1:%d%s" % (user, p, up)]))
            if os.access(driver, os.X_OK):
                extra = shlex.split(args.driver_args)
                login = [driver] + extra + ["--user", user, "--key", key, "--known-hosts", known]
                clients.append(("sftp_driver (the session alone, no disk)",
                                lambda p: login + ["--port", str(p), "get", big],
                                lambda p: login + ["--port", str(p), "put", up, str(size)]))
            links = [("loopback", sshd.port), ("relay %d ms each way" % args.delay_ms, relay.port)]
            series = {(link, d, name): kit.Series("%s %s, %s" % ("download" if d == "get" else "upload", link, name), size)
                      for link, _ in links for d in ("get", "put") for name, _, _ in clients}
            for run_index in range(args.runs):
                for link, port in links:
                    for direction in ("get", "put"):
                        for name, get, put in clients:
                            if name.startswith("curl") and port == relay.port and run_index >= args.curl_relay_runs:
                                continue
                            result = got if direction == "get" else up
                            kit.remove(result)
                            sample = kit.run((get if direction == "get" else put)(port), 900, log=log)
                            if sample.ok and not name.startswith("sftp_driver"):
                                original = big if direction == "get" else source
                                if not os.path.isfile(result) or not filecmp.cmp(original, result, shallow=False):
                                    sample.ok, sample.note = False, "the copy differs from the original"
                            series[(link, direction, name)].add(sample)
                            kit.remove(result)
            for link, _ in links:
                for direction in ("get", "put"):
                    group = [series[(link, direction, name)] for name, _, _ in clients]
                    rows.extend(group)
                    ours, others = group[0], [s for s in group[1:3] if s.samples]
                    word = "download" if direction == "get" else "upload"
                    if link == "loopback":
                        best = min((s.wall for s in others), default=0)
                        targets.append(kit.target("%s %s: plovik-ftp <= the best of sftp, curl" % (word, link),
                                                  ours.samples and others, ours.wall <= best))
                    else:
                        openssh_series = group[1]
                        targets.append(kit.target("%s %s: plovik-ftp <= 0.75x OpenSSH sftp" % (word, link),
                                                  ours.samples and openssh_series.samples,
                                                  ours.wall <= 0.75 * openssh_series.wall))
            failures += sum(s.failures for s in series.values())
            kit.remove(big)
            kit.remove(source)

        if "tree" in parts:
            n = args.connections
            tree = os.path.join(root, "tree")
            digest = kit.make_tree(tree, files=args.tree_files, big=args.tree_big)
            tree_bytes = sum(size for size, _ in digest.values())
            connect = "ssh -a -x -i %s -o UserKnownHostsFile=%s -o BatchMode=yes" % (key, known)

            def lftp(direction, parallel, remote, local):
                mirror = ("mirror --parallel=%d %s %s" % (parallel, shlex.quote(remote), shlex.quote(local))
                          if direction == "get" else
                          "mirror -R --parallel=%d %s %s" % (parallel, shlex.quote(local), shlex.quote(remote)))
                script = ("set sftp:connect-program %s; set net:max-retries 1; set net:timeout 60; "
                          "set cmd:fail-exit yes; open -u %s, -p %d sftp://127.0.0.1; %s"
                          % (shlex.quote(connect), user, relay.port, mirror))
                return [args.lftp, "--norc", "-c", script]

            def ours_tree(direction, parallel, remote, local):
                if direction == "get":
                    return ours_login + ["get", "-r", "--parallel", str(parallel), url(relay.port, remote), local]
                return ours_login + ["put", "-r", "--parallel", str(parallel), local, url(relay.port, remote)]

            def ours_mirror(direction, parallel, remote, local):
                if direction == "get":
                    return ours_login + ["mirror", "--parallel", str(parallel), url(relay.port, remote), local]
                return ours_login + ["mirror", "-R", "--parallel", str(parallel), local, url(relay.port, remote)]

            clients = [("plovik-ftp get/put -r --parallel 1", ours_tree, 1),
                       ("plovik-ftp mirror --parallel 1", ours_mirror, 1),
                       ("lftp mirror --parallel=1", lftp, 1),
                       ("plovik-ftp get/put -r --parallel %d" % n, ours_tree, n),
                       ("plovik-ftp mirror --parallel %d" % n, ours_mirror, n),
                       ("lftp mirror --parallel=%d" % n, lftp, n)]
            series = {(d, name): kit.Series("tree %s relay, %s" % ("download" if d == "get" else "upload", name),
                                            tree_bytes) for d in ("get", "put") for name, _, _ in clients}
            for r in range(args.runs):
                for direction in ("get", "put"):
                    for i, (name, make, parallel) in enumerate(clients):
                        label = "tree-%s-%d-%d" % (direction, i, r)
                        local = os.path.join(work, label) if direction == "get" else tree
                        remote = tree if direction == "get" else os.path.join(root, label)
                        result = local if direction == "get" else remote
                        sample = kit.run(make(direction, parallel, remote, local), 900, log=log)
                        if sample.ok:
                            wrong = kit.tree_difference(digest, result)
                            if wrong:
                                sample.ok, sample.note = False, "the copy is wrong: " + wrong
                        series[(direction, name)].add(sample)
                        kit.remove(result)
            for direction in ("get", "put"):
                word = "download" if direction == "get" else "upload"
                group = {name: series[(direction, name)] for name, _, _ in clients}
                rows.extend(group.values())
                for parallel in (1, n):
                    lftp_series = group["lftp mirror --parallel=%d" % parallel]
                    for ours_name in ("plovik-ftp get/put -r --parallel %d" % parallel,
                                      "plovik-ftp mirror --parallel %d" % parallel):
                        ours = group[ours_name]
                        factor = 1.0 if parallel == 1 else 0.8
                        targets.append(kit.target("tree %s: %s <= %.1fx lftp" % (word, ours_name.split(" --")[0] +
                                                                                 " %d" % parallel, factor),
                                                  ours.samples and lftp_series.samples,
                                                  ours.wall <= factor * lftp_series.wall))
            failures += sum(s.failures for s in series.values())
            kit.remove(tree)

    print()
    print("=== SFTP: plovik-ftp against OpenSSH's sftp%s and lftp, one sshd (internal-sftp), medians of %d"
          % (", curl" if curl else "", args.runs))
    print("load before: %s, after: %s; %s" % (load_before, kit.load_average(),
                                              subprocess.run(["ssh", "-V"], capture_output=True, text=True).stderr.strip()))
    print(kit.HEADER)
    for series in rows:
        print(kit.row(series))
    print()
    for line in targets:
        print(line)
    for line in notes:
        print(line)
    shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
