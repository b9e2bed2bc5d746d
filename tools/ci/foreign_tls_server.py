#!/usr/bin/env python3
"""A TLS server that is not the platform: it holds a port (by default the build's platform host,
127.0.0.1:18443) with a self-signed certificate, as another program on the machine might, and
writes one line per connection to a log. The test command runs the sanitizer suite beside it and
then checks that no test connected.

usage: foreign_tls_server.py CERT KEY LOG [HOST PORT]
Prints "listening" once the port is held; ends on SIGTERM."""
import signal
import socket
import ssl
import sys
import threading


def serve(conn, context, log, lock):
    with lock:
        log.write("connection from %s:%d\n" % conn.getpeername())
        log.flush()
    try:
        conn.settimeout(5)
        with context.wrap_socket(conn, server_side=True) as tls:
            tls.recv(4096)
            tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\nforeign\r\n")
    except (OSError, ssl.SSLError):
        pass
    finally:
        conn.close()


def main():
    cert, key, log_path = sys.argv[1:4]
    host = sys.argv[4] if len(sys.argv) > 4 else "127.0.0.1"
    port = int(sys.argv[5]) if len(sys.argv) > 5 else 18443
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((host, port))
    server.listen(64)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    lock = threading.Lock()
    with open(log_path, "a") as log:
        print("listening", flush=True)
        while True:
            conn, _ = server.accept()
            threading.Thread(target=serve, args=(conn, context, log, lock), daemon=True).start()


if __name__ == "__main__":
    main()
