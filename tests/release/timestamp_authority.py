"""An RFC 3161 time-stamp authority of our own for the signing test: a key
and certificate for time stamping (extended key usage timeStamping,
critical, as RFC 3161 requires) and `openssl ts -reply` behind a small HTTP
responder on 127.0.0.1, which answers each POSTed time-stamp query with the
reply openssl makes for it."""
import http.server
import os
import subprocess
import tempfile
import threading

CONFIG = """[ tsa ]
default_tsa = authority

[ authority ]
serial = {work}/serial
signer_cert = {work}/authority.pem
signer_key = {work}/authority.key
certs = {work}/authority.pem
signer_digest = sha256
default_policy = 1.2.3.4.1
other_policies = 1.2.3.4.1
digests = sha256, sha384, sha512, sha1
accuracy = secs:1
ordering = no
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
crypto_device = builtin
"""


def run(command):
    result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True)
    if result.returncode != 0:
        raise SystemExit(f"{' '.join(command[:2])} failed: {result.stderr.decode()}")
    return result


class Authority:
    """start() makes the key and certificate in work and serves on a free
    port; url is where to send queries, certificate the authority's
    certificate (PEM) to verify stamps with; stop() ends the server."""

    def __init__(self, work):
        self.work = work
        self.certificate = os.path.join(work, "authority.pem")
        self.config = os.path.join(work, "authority.cnf")
        self.server = None
        self.answered = 0

    def start(self):
        os.makedirs(self.work, exist_ok=True)
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
             "-keyout", os.path.join(self.work, "authority.key"), "-out", self.certificate,
             "-days", "3650", "-subj", "/CN=badge test time-stamp authority",
             "-addext", "extendedKeyUsage=critical,timeStamping",
             "-addext", "keyUsage=critical,digitalSignature"])
        with open(os.path.join(self.work, "serial"), "w") as f:
            f.write("01\n")
        with open(self.config, "w") as f:
            f.write(CONFIG.format(work=self.work))
        authority = self

        class Responder(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                query = self.rfile.read(min(length, 1 << 16))
                reply = authority.reply(query)
                self.send_response(200 if reply else 500)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def log_message(self, *_):
                pass

        self.server = http.server.HTTPServer(("127.0.0.1", 0), Responder)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return self

    @property
    def url(self):
        return f"http://127.0.0.1:{self.server.server_address[1]}/"

    def reply(self, query):
        """openssl's reply to one query, or b"" when it makes none."""
        with tempfile.TemporaryDirectory(dir=self.work) as scratch:
            asked, answer = os.path.join(scratch, "query.tsq"), os.path.join(scratch, "reply.tsr")
            with open(asked, "wb") as f:
                f.write(query)
            made = subprocess.run(["openssl", "ts", "-reply", "-config", self.config,
                                   "-queryfile", asked, "-out", answer],
                                  stdin=subprocess.DEVNULL, capture_output=True)
            if made.returncode != 0:
                return b""
            self.answered += 1
            with open(answer, "rb") as f:
                return f.read()

    def stop(self):
        if self.server:
            self.server.shutdown()
            self.server.server_close()
