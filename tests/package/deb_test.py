#!/usr/bin/env python3
"""The Debian package on the machine itself: built from the build folder by
CPack, judged by lintian (no errors; its warnings are printed), installed
with apt-get, then used from its installed paths: `kestrune-scan -version`,
a scan with a report, the window module found beside the installed program,
`man kestrune-scan`, the bash completion loaded on demand, the AppStream
metadata. The package is purged again whatever happens. Exits 0 when all is
well, 1 on a fault, 77 (skipped) when not root, without apt-get, dpkg-deb,
cpack or lintian, or when kestrune-scan is installed already (the test
would replace the machine's own)."""
import argparse
import glob
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile

PKG = "kestrune-scan"
APT = ["apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=120"]


def run(argv, **kw):
    kw.setdefault("timeout", 120)
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive", LC_ALL="C.UTF-8")
    env.update(kw.pop("env", {}))
    return subprocess.run(argv, capture_output=True, text=True, env=env, **kw)


def installed():
    r = run(["dpkg-query", "-W", "-f=${Status}", PKG])
    return r.returncode == 0 and "installed" in r.stdout.split()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    a = ap.parse_args()
    if os.geteuid() != 0:
        print("SKIP: installs a package on this machine, so needs root")
        return 77
    missing = [t for t in ("apt-get", "dpkg-deb", "cpack", "lintian", "man") if shutil.which(t) is None]
    if missing:
        print(f"SKIP: needs {', '.join(missing)} (scripts/deps.sh installs them)")
        return 77
    if installed():
        print(f"SKIP: {PKG} is installed on this machine already; the test would replace it")
        return 77
    faults = []

    def check(ok, what):
        print(("PASS " if ok else "FAIL ") + what)
        if not ok:
            faults.append(what)

    # A stop from outside (CTest's time limit) still purges the package.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    with tempfile.TemporaryDirectory(prefix="ks-deb-") as tmp:
        r = run(["cpack", "-G", "DEB", "-B", tmp, "--config", os.path.join(a.build, "CPackConfig.cmake")])
        debs = glob.glob(os.path.join(tmp, f"{PKG}_*.deb"))
        if r.returncode != 0 or len(debs) != 1:
            print(r.stdout, r.stderr)
            print("FAIL the package is built")
            return 1
        deb = debs[0]
        print(f"PASS the package is built: {os.path.basename(deb)}")

        r = run(["dpkg-deb", "-f", deb, "Depends"])
        depends = r.stdout.strip()
        check("libc6" in depends and "libwebkit2gtk-4.1-0" in depends and "libfmt" in depends,
              f"its dependencies are computed from the linked libraries: {depends}")
        check("libssl" in depends and "libglib2.0" in depends,
              f"and name the libraries it loads when first needed: {depends}")

        r = run(["lintian", "--no-tag-display-limit", deb], timeout=300)
        tags = [l for l in r.stdout.splitlines() if l[:2] in ("E:", "W:")]
        for line in tags:
            print("  lintian " + line)
        errors = [l for l in tags if l.startswith("E:")]
        check(not errors and r.returncode == 0,
              f"lintian reports no errors ({len(errors)} errors, {len(tags) - len(errors)} warnings)"
              + ("" if r.returncode == 0 else f": exit code {r.returncode} {r.stderr.strip()}"))

        try:
            r = run(APT + ["install", "--no-install-recommends", deb], timeout=600)
            check(r.returncode == 0 and installed(), "apt-get installs the package: " + r.stderr.strip()[-2000:])
            program = "/usr/bin/kestrune-scan"
            r = run([program, "-version"])
            check(r.returncode == 0 and r.stdout.startswith("Kestrune Scan "),
                  f"{program} -version: {r.returncode} {r.stdout.strip()} {r.stderr.strip()}")

            tree = os.path.join(tmp, "tree")
            os.makedirs(os.path.join(tree, "a", "b"))
            for i, name in enumerate(("a/one.txt", "a/b/two.txt", "three.txt")):
                with open(os.path.join(tree, name), "w") as f:
                    f.write("x" * (100 * (i + 1)))
            report = os.path.join(tmp, "summary.json")
            r = run([program, "-scan", tree, "-json", report])
            ok = r.returncode == 0 and os.path.isfile(report)
            summary = json.load(open(report, encoding="utf-8")) if ok else {}
            check(ok and "3 files" in r.stdout and summary.get("Files") == 3,
                  f"the installed program scans and saves a report: {r.returncode} {r.stderr.strip()}"
                  f" {str(summary)[:200]}")

            env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
            r = subprocess.run([program], capture_output=True, text=True, timeout=60, env=env)
            check(r.returncode == 1 and "cannot open the window: no display" in r.stderr,
                  f"the installed program loads its window module: {r.returncode} {r.stderr.strip()!r}")

            r = run(["man", "-P", "cat", PKG], env={"MANWIDTH": "80"})
            check(r.returncode == 0 and "kestrune-scan - free, read-only disk space analyzer" in r.stdout
                  and "-exclude PATTERN" in r.stdout,
                  f"man kestrune-scan opens the manual page: {r.returncode} {r.stderr.strip()}")

            r = run(["bash", "--norc", "-c",
                     "source /usr/share/bash-completion/bash_completion && "
                     # The loader answers 124 ("completion changed, try again").
                     f"_completion_loader {PKG}; complete -p {PKG}"])
            check(r.returncode == 0 and "_kestrune_scan" in r.stdout,
                  f"bash loads the installed completion on demand: {r.stdout.strip()} {r.stderr.strip()}")

            metas = glob.glob("/usr/share/metainfo/*.metainfo.xml")
            ours = [m for m in metas if PKG in open(m, encoding="utf-8").read()]
            if shutil.which("appstreamcli") and ours:
                r = run(["appstreamcli", "validate", "--no-net"] + ours)
                check(r.returncode == 0, "the installed AppStream metadata validates: " + r.stdout.strip())
            else:
                check(bool(ours), "the AppStream metadata is installed")
        finally:
            r = run(APT + ["purge", PKG], timeout=600)
            gone = not installed() and not os.path.exists("/usr/bin/kestrune-scan")
            check(r.returncode == 0 and gone, "apt-get purge removes the package again: " + r.stderr.strip()[-2000:])
    if faults:
        print(f"{len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
