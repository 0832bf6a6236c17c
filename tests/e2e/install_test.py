#!/usr/bin/env python3
"""Installs the build into a temporary prefix and checks what a desktop
needs: the program in bin with its window module, a .desktop entry that desktop-file-validate
accepts and that starts the installed program with the icon it names, and
the icon as a real square PNG, and the manual page, bash completion,
AppStream metadata and copyright file beside them. Exits 0 when all is well, 1 on a fault, 77
(skipped) without desktop-file-validate."""
import argparse
import configparser
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib


def png_size(path):
    """Width and height of a PNG after checking its signature and every CRC."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, size, kinds = 8, None, []
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 4:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        assert zlib.crc32(body) & 0xFFFFFFFF == crc, f"bad CRC in {kind}"
        if kind == b"IHDR":
            size = struct.unpack(">II", body[4:12])
        kinds.append(kind)
        pos += 12 + length
    assert kinds[0] == b"IHDR" and kinds[-1] == b"IEND" and b"IDAT" in kinds, kinds
    return size


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--binary", required=True)
    a = ap.parse_args()
    if shutil.which("desktop-file-validate") is None:
        print("SKIP: needs desktop-file-validate (desktop-file-utils; scripts/deps.sh installs it)")
        return 77
    faults = []
    with tempfile.TemporaryDirectory(prefix="ks-install-") as prefix:
        r = subprocess.run(["cmake", "--install", a.build, "--prefix", prefix], capture_output=True, text=True)
        if r.returncode != 0:
            print(r.stdout, r.stderr)
            return 1
        program = os.path.join(prefix, "bin", "kestrune-scan")
        entry = os.path.join(prefix, "share", "applications", "kestrune-scan.desktop")
        # What the package also carries: the manual page, bash completion,
        # the AppStream metadata and the copyright file.
        extra = [os.path.join(prefix, "share", "man", "man1", "kestrune-scan.1.gz"),
                 os.path.join(prefix, "share", "bash-completion", "completions", "kestrune-scan"),
                 os.path.join(prefix, "share", "metainfo", "org.kestrune.scan.metainfo.xml"),
                 os.path.join(prefix, "share", "doc", "kestrune-scan", "copyright")]
        for path in (program, entry, *extra):
            if not os.path.isfile(path):
                faults.append(f"not installed: {os.path.relpath(path, prefix)}")
        if os.path.isfile(program) and not os.access(program, os.X_OK):
            faults.append("the installed program is not executable")
        if os.path.isfile(program):
            r = subprocess.run([program, "-help"], capture_output=True, text=True, timeout=30)
            if r.returncode != 0 or "-scan" not in r.stdout:
                faults.append(f"the installed program does not run: {r.returncode} {r.stderr}")
        # Without a display the installed program gets as far as the window
        # (its module loads) and stops there with its fatal line.
        if os.path.isfile(program):
            env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
            env.setdefault("ASAN_OPTIONS", "detect_leaks=0")  # GTK's own allocations live until exit
            r = subprocess.run([program], capture_output=True, text=True, timeout=30, env=env)
            if r.returncode != 1 or "cannot open the window: no display" not in r.stderr:
                faults.append(f"the installed program did not reach its window: {r.returncode} {r.stderr!r}")
        if os.path.isfile(entry):
            r = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
            # Hints are advice; errors and warnings are faults.
            bad = [l for l in (r.stdout + r.stderr).splitlines() if "error:" in l or "warning:" in l]
            if r.returncode != 0 or bad:
                faults.append("desktop-file-validate: " + (r.stdout + r.stderr).strip())
            ini = configparser.ConfigParser(interpolation=None)
            ini.optionxform = str
            ini.read(entry, encoding="utf-8")
            d = ini["Desktop Entry"]
            if d.get("Exec", "").split()[0] != "kestrune-scan":
                faults.append(f"Exec does not start the program: {d.get('Exec')}")
            if d.get("Terminal") != "false" or d.get("Type") != "Application":
                faults.append("not a windowed application entry")
            icon = d.get("Icon", "")
            found = []
            for root, _, files in os.walk(os.path.join(prefix, "share", "icons", "hicolor")):
                found += [os.path.join(root, f) for f in files if os.path.splitext(f)[0] == icon]
            if not found:
                faults.append(f"no icon named {icon!r} under share/icons/hicolor")
            for path in found:
                folder = os.path.basename(os.path.dirname(os.path.dirname(path)))  # e.g. 256x256
                try:
                    w, h = png_size(path)
                    if f"{w}x{h}" != folder:
                        faults.append(f"{os.path.relpath(path, prefix)} is {w}x{h}")
                except AssertionError as e:
                    faults.append(f"{os.path.relpath(path, prefix)}: {e}")
    for f in faults:
        print("FAIL " + f)
    if not faults:
        print("PASS installed program, desktop entry and icon")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
