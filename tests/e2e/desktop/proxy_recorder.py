#!/usr/bin/env python3
"""A stand-in HTTPS proxy that only writes down the first line of every request and hangs up,
so a test can tell whether the program asked for anything over https at all.

  proxy_recorder.py <port> <log file>
"""
import socket
import sys


def main():
    port, log = int(sys.argv[1]), sys.argv[2]
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(16)
    open(log, "w").close()
    while True:
        client, _ = server.accept()
        client.settimeout(5)
        try:
            first = client.recv(4096).split(b"\r\n", 1)[0].decode("latin-1")
        except OSError:
            first = "(nothing read)"
        with open(log, "a") as handle:
            handle.write(first + "\n")
        client.close()


if __name__ == "__main__":
    main()
