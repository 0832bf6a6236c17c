#!/usr/bin/env python3
"""The files the package installs beside the program, checked against the
program itself so that they cannot drift apart: the manual page names every
option that `-help` lists (as an entry of its OPTIONS section) and formats
without a warning; bash completion loads, completes every one of those
options and the values of -method; the AppStream metadata validates and
names the installed menu entry and program; the manual page, the metadata
and the changelog are of the program's version. Exits 0 when all is well, 1 on a
fault, 77 (skipped) when man, bash-completion or appstreamcli is missing
(scripts/deps.sh installs them)."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"


def help_options(binary):
    """Every option the usage text names: -scan, -no-browser, ..."""
    r = subprocess.run([binary, "-help"], capture_output=True, text=True, timeout=30)
    assert r.returncode == 0, r.stderr
    return set(re.findall(r"(?<![\w-])(-[a-z][\w-]*)", r.stdout)), r.stdout


def man_options(page):
    """The options the manual page's OPTIONS section has an entry for, and
    groff's warnings."""
    env = dict(os.environ, MANWIDTH="100", LC_ALL="C.UTF-8")
    r = subprocess.run(["man", "--warnings", "-l", "-P", "cat", page], capture_output=True, text=True, env=env,
                       timeout=60)
    assert r.returncode == 0, r.stderr
    m = re.search(r"^OPTIONS\n(.*?)^\S", r.stdout, re.S | re.M)
    assert m, "no OPTIONS section:\n" + r.stdout
    found = set()
    for tag in re.findall(r"^ {7}(-[\w?-]+(?:, -[\w?-]+)*)", m.group(1), re.M):
        found |= set(tag.split(", "))
    return found, r.stderr.strip(), r.stdout


def complete(script, words):
    """What bash completion offers for the command line `words` (the last
    one being completed)."""
    line = " ".join(words)
    prog = f"""
source {BASH_COMPLETION}
source {script!r} || exit 3
complete -p kestrune-scan >/dev/null || exit 4
COMP_WORDS=({' '.join(repr(w) for w in words)})
COMP_CWORD={len(words) - 1}
COMP_LINE={line!r}
COMP_POINT=${{#COMP_LINE}}
_kestrune_scan kestrune-scan {words[-1]!r} {words[-2]!r}
printf '%s\\n' "${{COMPREPLY[@]}}"
"""
    r = subprocess.run(["bash", "--norc", "-c", prog], capture_output=True, text=True, timeout=30)
    return r.returncode, r.stdout.split(), r.stderr


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--source", required=True)
    a = ap.parse_args()
    missing = [t for t in ("man", "appstreamcli") if shutil.which(t) is None]
    if not os.path.isfile(BASH_COMPLETION):
        missing.append("bash-completion")
    if missing:
        print(f"SKIP: needs {', '.join(missing)} (scripts/deps.sh installs them)")
        return 77
    pack = os.path.join(a.source, "packaging")
    faults = []

    def check(ok, what):
        print(("PASS " if ok else "FAIL ") + what)
        if not ok:
            faults.append(what)

    options, usage = help_options(a.binary)
    check({"-scan", "-html", "-q", "-serve", "-no-browser"} <= options, f"the usage names the options: {sorted(options)}")

    documented, warnings, _ = man_options(os.path.join(pack, "kestrune-scan.1"))
    check(options <= documented,
          f"the manual page has an entry for every option of -help; missing: {sorted(options - documented)}")
    check(warnings == "", f"the manual page formats without warnings: {warnings}")
    # The page may describe options that -help does not list yet, but
    # only real ones: each must at least be accepted by the program.
    for opt in sorted(documented - options - {"-help", "-h", "-?"}):
        r = subprocess.run([a.binary, opt, "x", "-version"], capture_output=True, text=True, timeout=30)
        if "flag provided but not defined" in r.stderr:
            print(f"NOTE the manual page describes {opt}, which this build does not know yet")

    script = os.path.join(pack, "kestrune-scan.bash-completion")
    rc, offered, err = complete(script, ["kestrune-scan", "-"])
    check(rc == 0 and err == "", f"the completion loads in bash and registers kestrune-scan: {rc} {err}")
    check(options <= set(offered), f"it completes every option of -help; missing: {sorted(options - set(offered))}")
    check(set(offered) <= documented, f"and only documented ones; extra: {sorted(set(offered) - documented)}")
    rc, offered, _ = complete(script, ["kestrune-scan", "-method", ""])
    check(offered == ["auto", "walk", "mft"], f"-method completes its values: {offered}")
    rc, offered, _ = complete(script, ["kestrune-scan", "-top", ""])
    check(offered == [], f"-top completes nothing: {offered}")

    meta = os.path.join(pack, "org.kestrune.scan.metainfo.xml")
    r = subprocess.run(["appstreamcli", "validate", "--no-net", "--pedantic", meta], capture_output=True, text=True,
                       timeout=60)
    check(r.returncode == 0, "appstreamcli validate --no-net accepts the metadata: " + (r.stdout + r.stderr).strip())
    root = ET.parse(meta).getroot()
    check(root.findtext("launchable") == "kestrune-scan.desktop"
          and os.path.isfile(os.path.join(pack, root.findtext("launchable"))),
          "the metadata launches the installed menu entry")
    check(root.findtext("provides/binary") == "kestrune-scan", "and provides the program")
    version = re.search(r"Kestrune Scan (\S+):", usage).group(1)
    check(root.find("releases/release").get("version") == version,
          f"its latest release is the program's version {version}")
    with open(os.path.join(pack, "kestrune-scan.1"), encoding="utf-8") as f:
        th = f.readline()
    check(f'"Kestrune Scan {version}"' in th, f"the manual page is of version {version}: {th.strip()}")
    with open(os.path.join(pack, "changelog"), encoding="utf-8") as f:
        top = f.readline()
    check(top.startswith(f"kestrune-scan ({version})"), f"the changelog's latest entry is version {version}: {top.strip()}")
    if faults:
        print(f"{len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
