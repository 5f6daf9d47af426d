"""Probes that the test CA is trusted the way the application's TLS stacks see it:
libcurl with OpenSSL (update downloads) and GIO's GnuTLS backend, which is what
WebKitGTK's network process uses."""
from __future__ import annotations

import subprocess
import sys

_GIO_PROBE = r"""
import sys, gi
gi.require_version('Gio', '2.0')
from gi.repository import Gio, GLib
client = Gio.SocketClient.new()
client.set_tls(True)
client.set_timeout(10)
try:
    conn = client.connect_to_host(sys.argv[1], 443, None)
    out = conn.get_output_stream()
    out.write_all(('GET ' + sys.argv[2] + ' HTTP/1.0\r\nHost: ' + sys.argv[1] + '\r\n\r\n').encode(), None)
    data = conn.get_input_stream().read_bytes(64, None).get_data()
    print(data.split(b'\r\n')[0].decode())
except GLib.Error as e:
    print('error: ' + e.message)
    sys.exit(1)
"""


def curl_probe(url: str, env: dict[str, str] | None = None) -> tuple[bool, str]:
    proc = subprocess.run(["curl", "-sS", "--max-time", "10", "-o", "/dev/null", "-w", "%{http_code}", url],
                          capture_output=True, text=True, env=env)
    return proc.returncode == 0, (proc.stdout + proc.stderr).strip()


def gnutls_probe(host_port: str, path: str = "/", env: dict[str, str] | None = None) -> tuple[bool, str]:
    proc = subprocess.run([sys.executable, "-c", _GIO_PROBE, host_port, path],
                          capture_output=True, text=True, env=env, timeout=30)
    return proc.returncode == 0, (proc.stdout + proc.stderr).strip()
