# A small HTTPS file server for tests, started and stopped by the test.
#
#   python3 https_server.py ROOT CERT KEY PORT_FILE LOG_FILE
#
# Serves the files under ROOT on 127.0.0.1 at a port the system picks, which it
# writes to PORT_FILE once it listens. Every request's path is appended to
# LOG_FILE before it is answered. Beside a served file NAME, these change how
# it is answered (read at each request, so a test can change them any time):
#   NAME.redirect  answer "302 Found" with this file's text as the Location;
#   NAME.cut       announce the whole length but send only this many bytes,
#                  then close the connection.
import http.server
import os
import ssl
import sys
import threading

root, cert, key, port_file, log_file = sys.argv[1:6]
log_lock = threading.Lock()


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read().strip()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with log_lock, open(log_file, "a", encoding="utf-8") as log:
            log.write(self.path + "\n")
        relative = os.path.normpath(self.path.split("?", 1)[0].lstrip("/"))
        name = os.path.join(root, relative)
        if relative.startswith("..") or os.path.isabs(relative):
            self.send_error(403)
            return
        if os.path.isfile(name + ".redirect"):
            self.send_response(302)
            self.send_header("Location", read_text(name + ".redirect"))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if not os.path.isfile(name):
            self.send_error(404)
            return
        with open(name, "rb") as f:
            data = f.read()
        cut = int(read_text(name + ".cut")) if os.path.isfile(name + ".cut") else None
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if cut is None:
            self.wfile.write(data)
            return
        self.wfile.write(data[:cut])
        self.wfile.flush()
        self.close_connection = True


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # refused handshakes and dropped connections are what tests do


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server = Server(("127.0.0.1", 0), Handler)
# The handshake happens in the request's own thread, so a client that refuses
# the certificate cannot stall the listener.
server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
with open(port_file + ".tmp", "w", encoding="utf-8") as f:
    f.write(str(server.server_address[1]))
os.replace(port_file + ".tmp", port_file)
server.serve_forever()
