"""A pyftpdlib server for tests: 127.0.0.1 (or the loopback address given after the
password, ::1 for IPv6), an ephemeral port printed on the first line of standard
output, one user with full rights on the given root.

    ftpd.py ROOT USER PASSWORD [HOST] [--tls explicit|implicit CERTFILE]
            [--tls-control-required] [--tls-data-required] [--refuse-prot-p]
            [--data-without-close-notify] [--require-session-reuse]
            [--data-certificate CERTFILE] [--max-cons-per-ip N]
            [--hash x|hash|lying] [--no-mlst] [--send-limit BYTES_PER_SECOND]
            [--receive-limit BYTES_PER_SECOND]

With --tls the server speaks FTP over TLS (RFC 4217) with the certificate, chain and key
of CERTFILE: explicit after AUTH TLS, or implicit from the first byte of the connection.
--refuse-prot-p answers PROT P as a server without data protection does;
--data-without-close-notify ends data connections with a bare TCP close;
--require-session-reuse refuses a data connection whose handshake did not resume a
session, answering 522 as servers that require it do; --data-certificate presents
another certificate on data connections, from a context of its own (so no data
connection resumes the control connection's session).
--max-cons-per-ip refuses connections past N from one address (421); --hash adds the
hash commands (x: XSHA256 and XSHA1; hash: HASH with OPTS HASH; lying: XSHA256 answering
a wrong digest); --no-mlst leaves out MLST and MLSD, as older servers do; --send-limit
sends each download's data at most that fast, --receive-limit reads each upload's data
at most that fast (plain FTP)."""
import hashlib
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    root, user, password = sys.argv[1:4]
    options = sys.argv[4:]
    host = "127.0.0.1"
    if options and not options[0].startswith("--"):
        host = options.pop(0)
    if host not in ("127.0.0.1", "::1"):
        sys.exit("test servers listen on loopback addresses only")
    logging.basicConfig(level=logging.ERROR)
    logging.getLogger("pyftpdlib").setLevel(logging.ERROR)
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elradfmwMT")

    base = FTPHandler
    tls = None
    if "--tls" in options:
        from pyftpdlib.handlers import TLS_FTPHandler
        at = options.index("--tls")
        tls, certfile = options[at + 1], options[at + 2]
        base = TLS_FTPHandler

    hash_mode = options[options.index("--hash") + 1] if "--hash" in options else None
    path_command = dict(perm="r", auth=True, arg=True, help="Syntax: <SP> file-name")

    class Handler(base):
        proto_cmds = dict(base.proto_cmds)
        if "--no-mlst" in options:
            proto_cmds.pop("MLST", None)
            proto_cmds.pop("MLSD", None)
        if hash_mode in ("x", "lying"):
            proto_cmds["XSHA256"] = path_command
            proto_cmds["XSHA1"] = path_command
        if hash_mode == "hash":
            proto_cmds["HASH"] = path_command

        def _digest(self, path, name):
            digest = hashlib.new(name)
            with open(path, "rb") as f:
                for chunk in iter(lambda: f.read(65536), b""):
                    digest.update(chunk)
            text = digest.hexdigest()
            if hash_mode == "lying":
                text = ("0" if text[0] != "0" else "1") + text[1:]
            return text

        def _hash_reply(self, code, path, name):
            if not os.path.isfile(path):
                self.respond("550 Not a file.")
                return
            self.respond("%s %s" % (code, self._digest(path, name)))

        def ftp_XSHA256(self, path):
            self._hash_reply("250", path, "sha256")

        def ftp_XSHA1(self, path):
            self._hash_reply("250", path, "sha1")

        def ftp_HASH(self, path):
            if not os.path.isfile(path):
                self.respond("550 Not a file.")
                return
            size = os.path.getsize(path)
            self.respond("213 SHA-256 0-%d %s %s" % (size, self._digest(path, "sha256"), os.path.basename(path)))

        def ftp_OPTS(self, line):
            if hash_mode == "hash" and line.upper().startswith("HASH"):
                name = line[4:].strip().upper()
                if name in ("", "SHA-256"):
                    self.respond("200 SHA-256")
                else:
                    self.respond("501 Unknown algorithm.")
                return
            super().ftp_OPTS(line)

        def ftp_FEAT(self, line):
            extra = []
            if hash_mode in ("x", "lying"):
                extra = ["XSHA256", "XSHA1"]
            elif hash_mode == "hash":
                extra = ["HASH SHA-256*"]
            self._extra_feats = list(self._extra_feats) + [e for e in extra if e not in self._extra_feats]
            super().ftp_FEAT(line)

        if "--refuse-prot-p" in options:
            def ftp_PROT(self, line):
                if line.upper() == "P":
                    self.respond("536 Requested PROT level not supported by mechanism.")
                else:
                    super().ftp_PROT(line)

        if tls == "implicit":
            # Implicit TLS: the handshake comes before the greeting, which is queued
            # until the session stands.
            def handle(self):
                self.secure_connection(self.ssl_context)
                super().handle()

    Handler.authorizer = authorizer
    Handler.banner = "pyftpdlib test server ready."
    if tls is not None:
        if "--data-without-close-notify" in options:
            from pyftpdlib.handlers import TLS_DTPHandler

            class BareCloseDTP(TLS_DTPHandler):
                def close(self):
                    # As if the session had never stood: no SSL shutdown, a bare close.
                    self._ssl_established = False
                    super().close()

            Handler.dtp_handler = BareCloseDTP
        if "--data-certificate" in options:
            from OpenSSL import SSL
            datacert = options[options.index("--data-certificate") + 1]
            data_context = SSL.Context(SSL.TLS_SERVER_METHOD)
            data_context.use_certificate_chain_file(datacert)
            data_context.use_privatekey_file(datacert)
            dtp = Handler.dtp_handler

            class OtherCertificateDTP(dtp):
                def secure_connection(self, ssl_context):
                    super().secure_connection(data_context)

            Handler.dtp_handler = OtherCertificateDTP
        if "--require-session-reuse" in options:
            from OpenSSL._util import lib as openssl
            dtp = Handler.dtp_handler

            class ReuseRequiredDTP(dtp):
                def handle_ssl_established(self):
                    if not openssl.SSL_session_reused(self.socket._ssl):
                        # The transfer's one reply, and the connection cut without a
                        # word from TLS.
                        self._resp = ("522 SSL connection failed: session reuse required",
                                      logging.warning)
                        self._error = True
                        self.close()
                        return
                    super().handle_ssl_established()

            Handler.dtp_handler = ReuseRequiredDTP
        Handler.certfile = certfile
        Handler.tls_control_required = "--tls-control-required" in options
        Handler.tls_data_required = "--tls-data-required" in options
    if ("--send-limit" in options or "--receive-limit" in options) and tls is None:
        from pyftpdlib.handlers import ThrottledDTPHandler

        def limit(name):
            return int(options[options.index(name) + 1]) if name in options else 0

        class LimitedDTP(ThrottledDTPHandler):
            write_limit = limit("--send-limit")
            read_limit = limit("--receive-limit")

        Handler.dtp_handler = LimitedDTP
    server = FTPServer((host, 0), Handler)
    server.max_cons = 512
    if "--max-cons-per-ip" in options:
        server.max_cons_per_ip = int(options[options.index("--max-cons-per-ip") + 1])
    print(server.socket.getsockname()[1], flush=True)
    server.serve_forever(timeout=0.5)


if __name__ == "__main__":
    main()
