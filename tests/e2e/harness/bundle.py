"""Release bundles as the update tests build them: the bundle's name, its
program's name and its Contents/Info.plist."""
from __future__ import annotations

BUNDLE = "Nilo AI.app"
EXE = "nilo-ai"


def info_plist(version: str) -> str:
    """A release bundle's Contents/Info.plist: an XML property list naming its version."""
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
\t<key>CFBundleExecutable</key>
\t<string>{EXE}</string>
\t<key>CFBundleShortVersionString</key>
\t<string>{version}</string>
</dict>
</plist>
"""
