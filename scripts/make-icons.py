#!/usr/bin/python3
"""Makes the bundle's icons from icons/icon-source.png.

Writes icons/32x32.png, 128x128.png, 128x128@2x.png, icon.icns and icon.ico.
Resizing is ImageMagick's (`convert`); the ICNS and ICO containers are written
here, holding PNG images, so no other tool is needed.
"""
import os
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ICONS = os.path.join(ROOT, "icons")
SOURCE = os.path.join(ICONS, "icon-source.png")

# ICNS element types that hold PNG data, by pixel size.
ICNS_TYPES = [(b"ic11", 32), (b"ic12", 64), (b"ic07", 128), (b"ic13", 256),
              (b"ic08", 256), (b"ic14", 512), (b"ic09", 512), (b"ic10", 1024)]
ICO_SIZES = [16, 32, 48, 256]


def png(size, tmp):
    path = os.path.join(tmp, f"{size}.png")
    if not os.path.exists(path):
        subprocess.run(["/usr/bin/convert", SOURCE, "-resize", f"{size}x{size}",
                        "-strip", "PNG32:" + path], check=True)
    with open(path, "rb") as f:
        return f.read()


def icns(tmp):
    body = b"".join(t + struct.pack(">I", 8 + len(png(s, tmp))) + png(s, tmp) for t, s in ICNS_TYPES)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def ico(tmp):
    images = [png(s, tmp) for s in ICO_SIZES]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries = b""
    for size, data in zip(ICO_SIZES, images):
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return header + entries + b"".join(images)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        outputs = {
            "32x32.png": png(32, tmp),
            "128x128.png": png(128, tmp),
            "128x128@2x.png": png(256, tmp),
            "icon.icns": icns(tmp),
            "icon.ico": ico(tmp),
        }
        for name, data in outputs.items():
            with open(os.path.join(ICONS, name), "wb") as f:
                f.write(data)
            print(f"icons/{name}: {len(data)} bytes")


if __name__ == "__main__":
    sys.exit(main())
