"""An administrator's consent, played: the root side runs a command that an
ordinary user's program asked for, as polkit does once an administrator has
authenticated.

The user's side is this file run as a program, standing in for pkexec's last
step:

    /usr/bin/python3 elevate.py SOCKET PROGRAM ARG...

It sends the command line and its own standard input over SOCKET, and ends
with the command's status after writing the command's standard error to its
own. The root side is `Broker`, a thread of the test that listens on SOCKET
and runs each command it receives as root.
"""
from __future__ import annotations

import json
import os
import socket
import subprocess
import sys
import threading
from pathlib import Path


class Broker:
    """Listens on `path` (any local user may connect) and runs each command
    it is sent as root; `commands` lists them."""

    def __init__(self, path: Path):
        self.path = path
        self.commands: list[list[str]] = []
        self._sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._sock.bind(str(path))
        os.chmod(path, 0o666)
        self._sock.listen(4)
        self._thread = threading.Thread(target=self._serve, daemon=True, name="elevate-broker")
        self._thread.start()

    def _serve(self) -> None:
        while True:
            try:
                conn, _ = self._sock.accept()
            except OSError:
                return  # closed
            with conn:
                data = b""
                while chunk := conn.recv(65536):
                    data += chunk
                head, _, stdin = data.partition(b"\n")
                argv = json.loads(head)
                self.commands.append(argv)
                done = subprocess.run(argv, input=stdin, capture_output=True, timeout=120)
                answer = {"code": done.returncode, "stderr": done.stderr.decode(errors="replace")}
                conn.sendall(json.dumps(answer).encode() + b"\n")

    def close(self) -> None:
        self._sock.close()
        try:
            self.path.unlink()
        except FileNotFoundError:
            pass


def main() -> int:
    path, argv = sys.argv[1], sys.argv[2:]
    stdin = sys.stdin.buffer.read()
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(path)
        s.sendall(json.dumps(argv).encode() + b"\n" + stdin)
        s.shutdown(socket.SHUT_WR)
        reply = b""
        while chunk := s.recv(65536):
            reply += chunk
    answer = json.loads(reply)
    sys.stderr.write(answer["stderr"])
    return answer["code"]


if __name__ == "__main__":
    sys.exit(main())
