"""Colours on the test's X screen: whole screenshots (ImageMagick's `import`,
read as binary PPM) for looking at many pixels at once, and single pixels
read straight from the X server (XGetImage) for watching one point change
within a millisecond or two."""
from __future__ import annotations

import ctypes
import ctypes.util
import re
from pathlib import Path

Colour = tuple[int, int, int]


def hex_colour(text: str) -> Colour:
    text = text.lstrip("#")
    return (int(text[0:2], 16), int(text[2:4], 16), int(text[4:6], 16))


def near(a: Colour, b: Colour, tolerance: int = 6) -> bool:
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def luminance(c: Colour) -> float:
    """WCAG relative luminance of an sRGB colour."""
    def linear(v):
        v /= 255
        return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4
    return 0.2126 * linear(c[0]) + 0.7152 * linear(c[1]) + 0.0722 * linear(c[2])


class Shot:
    """A screenshot: `colour(x, y)` in screen coordinates."""

    def __init__(self, path: Path):
        data = path.read_bytes()
        assert data[:2] == b"P6", f"{path} is not a binary PPM"
        fields, pos = [], 2
        while len(fields) < 3:
            m = re.compile(rb"\s*(?:#[^\n]*\n\s*)*(\d+)").match(data, pos)
            fields.append(int(m.group(1)))
            pos = m.end()
        self.width, self.height, maxval = fields
        self.path = path
        self._pixels = data[pos + 1:]
        self._size = 1 if maxval < 256 else 2
        self._maxval = maxval

    def colour(self, x: int, y: int) -> Colour:
        size = self._size
        i = (y * self.width + x) * 3 * size
        return tuple(int.from_bytes(self._pixels[i + c * size:i + (c + 1) * size], "big") * 255 // self._maxval
                     for c in range(3))


def read_ppm(path: Path):
    """Width, height and a colour look-up (x, y) -> (r, g, b) of a binary PPM
    (ImageMagick writes 16 bits per channel)."""
    shot = Shot(path)
    return shot.width, shot.height, shot.colour


def grab(display, path: Path) -> Shot:
    """A screenshot of the whole screen of `display` (a harness Display), kept at `path` (.ppm)."""
    return Shot(display.screenshot(path.with_suffix(".ppm")))


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int)]  # the rest is not read here


class PixelProbe:
    """Reads single pixels of the root window of an X display (24-bit TrueColor, as Xvfb's)."""

    _ALL_PLANES = ctypes.c_ulong(-1).value
    _Z_PIXMAP = 2

    def __init__(self, display_name: str):
        x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.POINTER(_XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XGetPixel.restype = ctypes.c_ulong
        x.XGetPixel.argtypes = [ctypes.POINTER(_XImage), ctypes.c_int, ctypes.c_int]
        x.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self._x = x
        self._dpy = x.XOpenDisplay(display_name.encode())
        if not self._dpy:
            raise RuntimeError(f"cannot open display {display_name}")
        self._root = x.XDefaultRootWindow(self._dpy)

    def colour(self, x: int, y: int) -> Colour:
        image = self._x.XGetImage(self._dpy, self._root, x, y, 1, 1, self._ALL_PLANES, self._Z_PIXMAP)
        if not image:
            raise RuntimeError(f"XGetImage failed at {x},{y}")
        try:
            p = self._x.XGetPixel(image, 0, 0)
        finally:
            self._x.XDestroyImage(image)
        return ((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF)

    def close(self) -> None:
        if self._dpy:
            self._x.XCloseDisplay(self._dpy)
            self._dpy = None


class _XImageHead(ctypes.Structure):
    """The leading fields of Xlib's XImage, as far as the pixel data."""
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class Area:
    """The pixels of a rectangle of the screen, 32 bits each (Xvfb's 24-bit
    TrueColor): compared row by row, so two mostly equal areas compare fast."""

    def __init__(self, x: int, y: int, rows: list[bytes]):
        self.x, self.y, self.rows = x, y, rows

    def colour(self, x: int, y: int) -> Colour:
        i = (x - self.x) * 4
        b, g, r = self.rows[y - self.y][i:i + 3]
        return (r, g, b)

    def differences(self, other: "Area", tolerance: int = 6) -> tuple[int, tuple[int, int, int, int] | None]:
        """How many pixels differ by more than `tolerance` in a channel, and
        the box (x0, y0, x1, y1, inclusive, screen coordinates) that holds them."""
        count, box = 0, None
        for n, (a, b) in enumerate(zip(self.rows, other.rows)):
            if a == b:
                continue
            y = self.y + n
            for i in range(0, len(a), 4):
                if any(abs(a[i + c] - b[i + c]) > tolerance for c in range(3)):
                    count += 1
                    x = self.x + i // 4
                    box = (x, y, x, y) if box is None else (min(box[0], x), box[1], max(box[2], x), y)
        return count, box


def read_area(probe: PixelProbe, x: int, y: int, width: int, height: int) -> Area:
    """One read of a rectangle of the screen of `probe`."""
    lib = probe._x
    image = lib.XGetImage(probe._dpy, probe._root, x, y, width, height, probe._ALL_PLANES, probe._Z_PIXMAP)
    if not image:
        raise RuntimeError(f"XGetImage failed at {x},{y} {width}x{height}")
    try:
        head = ctypes.cast(image, ctypes.POINTER(_XImageHead)).contents
        assert head.bits_per_pixel == 32, f"{head.bits_per_pixel} bits a pixel"
        data = ctypes.string_at(head.data, head.bytes_per_line * height)
        rows = [data[r * head.bytes_per_line:r * head.bytes_per_line + width * 4] for r in range(height)]
    finally:
        lib.XDestroyImage(image)
    return Area(x, y, rows)
