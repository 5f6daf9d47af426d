#!/usr/bin/python3
"""Writes the fuzzers' seed corpora: make_seeds.py <source dir> <out dir>.

Each target gets <out dir>/<target>/ with one file per seed, taken from the
URL and URL Pattern conformance data, the update test fixtures and the string
literals of the modules' unit tests, so the seeds follow the tests as they
change."""
import hashlib
import json
import re
import struct
import sys
from pathlib import Path

src = Path(sys.argv[1])
out = Path(sys.argv[2])
seeds = {}


def add(target, data):
    if isinstance(data, str):
        data = data.encode("utf-8", "surrogatepass")
    seeds.setdefault(target, set()).add(data)


def literals(path):
    """Raw strings R"(...)" and plain "..." literals of a C++ file."""
    text = (src / path).read_text()
    found = re.findall(r'R"\((.*?)\)"', text, re.S)
    plain = re.sub(r'R"\(.*?\)"', "", text, flags=re.S)
    for lit in re.findall(r'"((?:[^"\\\n]|\\.)*)"', plain):
        try:
            found.append(bytes(lit, "utf-8").decode("unicode_escape").encode("latin-1").decode("utf-8"))
        except (UnicodeError, ValueError):
            pass
    return found


wpt = src / "tests/data/wpt"
for case in json.loads((wpt / "urltestdata.json").read_text()):
    if isinstance(case, dict) and "input" in case:
        base = case.get("base")
        add("url", case["input"] if base is None else case["input"] + "\0" + base)

for case in json.loads((wpt / "urlpatterntestdata.json").read_text()):
    pattern = case.get("pattern") or []
    if not pattern or not isinstance(pattern[0], str):
        continue
    base = pattern[1] if len(pattern) > 1 and isinstance(pattern[1], str) else None
    inputs = [i for i in case.get("inputs") or [] if isinstance(i, str)] or [""]
    for i in inputs[:2]:
        add("urlpattern", "\0".join([pattern[0], i] + ([base] if base is not None else [])))
    # The regular-expression groups in the patterns, against the input.
    for group in re.findall(r"\(((?:[^()\\]|\\.)+)\)", pattern[0]):
        add("regex", "\0" + group + "\0" + inputs[0])
        add("regex", "\1" + group + "\0" + inputs[0].upper())
for source, subject in [("^(a+)+$", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaab"), ("(?<y>\\d{4})-(?<m>\\d{2})", "2026-12"),
                        ("[\\p{L}--[a-z]]+", "ÀÉ"), ("(a|b)*?c", "ababc"), ("\\bfoo(?=bar)", "foobar"),
                        ("(?:x(y)?)+\\1", "xxyy"), ("[^/]+?", "seg/ment")]:
    add("regex", "\0" + source + "\0" + subject)

update = src / "tests/data/update"
for f in update.glob("*.pub"):
    add("minisign_key", f.read_bytes())
    add("base64", f.read_bytes().splitlines()[1])
for f in update.glob("*.minisig"):
    add("minisign_signature", f.read_bytes())
    add("base64", f.read_bytes().splitlines()[1])
for lit in literals("src/update/updater/minisign_test.cpp"):
    if "comment:" in lit:
        add("minisign_key" if "public key" in lit else "minisign_signature", lit)

for lit in literals("src/util/base64_test.cpp"):
    add("base64", lit)
for lit in literals("src/update/updater/manifest_test.cpp"):
    if lit.startswith("{"):
        add("manifest", lit)
for lit in literals("src/update/updater/info_plist_test.cpp"):
    if "<" in lit:
        add("info_plist", lit)
add("info_plist", (src / "packaging/Info.plist.in").read_text())
for lit in literals("src/util/semver_test.cpp"):
    if re.fullmatch(r"[0-9A-Za-z.+\- ]{1,64}", lit):
        add("semver", lit)
        add("semver", lit + "\0" + "1.0.0-alpha.1")
for lit in literals("src/desktop/window_state_test.cpp"):
    if lit.startswith("{"):
        add("window_state", lit)
for lit in literals("src/desktop/page_zoom_test.cpp"):
    if lit.startswith("{"):
        add("page_zoom", lit)
for lit in literals("src/product/media_permissions_test.cpp"):
    if lit.startswith("{") or lit.startswith("["):
        add("media_permissions", lit)
for lit in literals("src/desktop/login_item_test.cpp"):
    if lit.startswith("/"):
        add("login_item", lit)
        add("login_item", lit + "\0ProgramArguments")
links = [lit for lit in literals("src/deeplink/handoff_test.cpp") if ":" in lit and "\n" not in lit]
for lit in links:
    add("deep_link_batch", json.dumps([lit]))
add("deep_link_batch", json.dumps(links[:3]))
add("deep_link_batch", "[]")
for lit in literals("src/product/embedded_pages_test.cpp"):
    if lit.startswith("/") or lit == "":
        add("embedded_page", lit)


def frame(cwd, args):
    strings = [cwd] + args
    payload = b"NSI1" + struct.pack(">I", len(strings))
    for s in strings:
        b = s.encode()
        payload += struct.pack(">I", len(b)) + b
    return struct.pack(">I", len(payload)) + payload


add("launch_message", frame("/home/user", []))
add("launch_message", frame("/tmp", ["vozoza://auth-callback?code=1"]))
add("launch_message", frame("", ["a", "", "c d"]))
# The same frames to the listener: whole, byte by byte, in uneven pieces,
# and with a byte too many.
for f in [frame("/home/user", []), frame("/tmp", ["vozoza://auth-callback?code=1"])]:
    add("launch_stream", b"\0" + f)
    add("launch_stream", b"\1" * len(f) + b"\0" + f)
    add("launch_stream", b"\2\3\5\7" + b"\0" + f)
    add("launch_stream", bytes([len(f)]) + b"\0" + f + b"x")

for target, items in seeds.items():
    folder = out / target
    folder.mkdir(parents=True, exist_ok=True)
    for data in items:
        (folder / hashlib.sha1(data).hexdigest()).write_bytes(data)
    print(f"{target}: {len(items)} seeds")
