"""What the Wine tests share: running KestruneScan.exe through the build's
wine-run.sh, drive letters inside the Wine prefix, temporary folders, and
test steps that report PASS/FAIL with their time. Standard library only.

Every test is a script run by CTest with the same arguments (see
cmake/wine_tests.cmake); it exits 0 when all its steps pass, 1 otherwise, and
77 (skipped) when a tool it needs is missing."""
import argparse
import contextlib
import os
import shutil
import subprocess
import sys
import tempfile

# The steps and checks of the window tests (their harness is standard
# library only, and importing it starts nothing).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import check, failures, step  # noqa: E402

SKIP = 77  # CTest's SKIP_RETURN_CODE for these tests

# Limits, never expectations: a Wine start costs a second or so on a busy
# machine and a small scan a few seconds.
RUN_TIMEOUT = 120


def finish():
    if failures:
        print("FAILED: " + ", ".join(failures), flush=True)
        return 1
    return 0


def parse_args(extra=None):
    """The arguments every Wine test gets from CMake."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--wine-run", required=True, help="the build's wine-run.sh")
    ap.add_argument("--exe", required=True, help="KestruneScan.exe (a Linux path)")
    ap.add_argument("--prefix", required=True, help="the Wine prefix wine-run.sh uses")
    ap.add_argument("--linux-binary", help="the Linux build's kestrune-scan")
    ap.add_argument("--mktree", help="mktree.py, the deterministic tree maker")
    ap.add_argument("--ntfs-image-script", help="tests/ntfs/make_image.sh")
    if extra:
        extra(ap)
    return ap.parse_args()


def need_file(path, what, hint):
    """Fails the test with a clear message when a file it needs is missing."""
    if not path or not os.path.isfile(path):
        print(f"FAIL: {what} not found at {path!r}: {hint}", flush=True)
        sys.exit(1)


def win_path(path):
    """How a program inside Wine reaches a Linux path: the Z: drive."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Wine:
    def __init__(self, args):
        self.run_script = args.wine_run
        self.exe = args.exe
        self.prefix = args.prefix
        need_file(self.run_script, "wine-run.sh", "configure the Windows build (make win)")
        need_file(self.exe, "KestruneScan.exe", "build it (make win)")

    def command(self, *args):
        return [self.run_script, self.exe, *args]

    def run(self, *args, cwd=None):
        """Runs the program with its output captured as bytes."""
        return subprocess.run(self.command(*args), capture_output=True, timeout=RUN_TIMEOUT, cwd=cwd)

    @contextlib.contextmanager
    def drive(self, letter, folder, raw=None):
        """Maps `letter`: to a Linux folder (and `letter`:: to the file that
        is its raw device, when given) for the duration of the block. Each
        test uses letters of its own, so that tests running side by side do
        not meet."""
        dosdevices = os.path.join(self.prefix, "dosdevices")
        check(os.path.isdir(dosdevices), f"no Wine prefix at {self.prefix}: run wine-run.sh --start first")
        links = [(os.path.join(dosdevices, letter + ":"), folder)]
        if raw:
            links.append((os.path.join(dosdevices, letter + "::"), raw))
        try:
            for link, target in links:
                with contextlib.suppress(FileNotFoundError):
                    os.unlink(link)  # left behind by a run that was killed
                os.symlink(os.path.abspath(target), link)
            yield letter + ":\\"
        finally:
            for link, _ in links:
                with contextlib.suppress(FileNotFoundError):
                    os.unlink(link)


def in_terminal(command):
    """The arguments and environment that run `command` in a pseudo-terminal
    made by `script`, whose exit code (-e) is the program's. The shell that
    script starts must not stay between it and the program: a Ctrl+C typed
    into the terminal would reach that shell too, and a shell that is not
    interactive dies of it, which script then reports as the exit code. So
    the command is exec'd, by a shell that is named rather than taken from
    the caller's $SHELL."""
    quoted = " ".join("'" + a.replace("'", "'\\''") + "'" for a in command)
    return ["script", "-qec", "exec " + quoted, "/dev/null"], dict(os.environ, SHELL="/bin/sh")


@contextlib.contextmanager
def temp_folder(name):
    """A folder of the test's own under the system's temporary folder,
    removed afterwards whatever happened."""
    path = tempfile.mkdtemp(prefix=f"ks-wine-{name}-")
    try:
        yield path
    finally:
        shutil.rmtree(path, ignore_errors=True)


def mktree(script, dest, files, dirs):
    """A deterministic tree (same arguments, same tree). mktree.py prints
    what it made; its figures are returned as a dict."""
    r = subprocess.run([sys.executable, script, dest, "--files", str(files), "--dirs", str(dirs)],
                       capture_output=True, text=True, timeout=RUN_TIMEOUT)
    check(r.returncode == 0, f"mktree.py failed: {r.stderr}")
    return dict(kv.split("=") for kv in r.stdout.split())


def text(b):
    return b.decode("utf-8", errors="replace")
