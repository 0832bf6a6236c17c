#!/usr/bin/env python3
"""The command line's live status line, seen as a terminal sees it.

The program runs with its standard error on a pseudo-terminal of a chosen
size and its standard output on a pipe (and once with both on the
terminal, as a user has it). A small terminal model replays what reached the
terminal: carriage returns, line ends, characters and the wrap at the last
column. Checked: the status appears (a short scan shows at least its final
counts and, with -dupes, the bytes hashed of the total), it is gone from the
screen when the program ends, it never wraps however narrow the terminal
(its size from the terminal, or from COLUMNS when the terminal tells none),
and a pipe, a file or -q gets none of it. Needs nothing but Python; exits 0
when all is well, 1 on a fault."""
import argparse
import errno
import fcntl
import os
import re
import select
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import unicodedata

STATUS = re.compile(r"[\d,]+ files  [\d,]+ folders  ")
DUPES = re.compile(r"duplicates: [\d.]+ [KMG]?B of [\d.]+ [KMG]?B hashed")


def controlling_terminal():
    """In the child: a session of its own whose terminal is standard error's,
    so that a Ctrl+C typed there reaches it."""
    os.setsid()
    fcntl.ioctl(2, termios.TIOCSCTTY, 0)


def run_on_terminal(argv, cols, both=False, env=None, ctrl_c=False):
    """Runs argv with standard error (and standard output, with `both`) on a
    new pseudo-terminal of `cols` columns (0: one that tells no size), with
    Ctrl+C typed on it as soon as a status line shows, when asked.
    Returns (exit code, bytes the terminal got, bytes of the stdout pipe)."""
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, cols, 0, 0))
    # A terminal throws away the output not yet shown when Ctrl+C is typed.
    # The program may have cleared its status just before the key, with the
    # clear still on its way to this side; thrown away, the status would look
    # left behind although the program did clear it. NOFLSH keeps every byte
    # the program wrote, so what is replayed is what it did.
    attrs = termios.tcgetattr(slave)
    attrs[3] |= termios.NOFLSH
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=slave if both else subprocess.PIPE,
                         stderr=slave, env=env, close_fds=True, preexec_fn=controlling_terminal)
    os.close(slave)
    got = bytearray()
    out = b""
    if not both:
        out_fd = p.stdout.fileno()
        os.set_blocking(out_fd, False)
    fds = [master] + ([] if both else [out_fd])
    while fds:
        ready, _, _ = select.select(fds, [], [], 60)
        if not ready:
            p.kill()
            raise AssertionError("the program wrote nothing for 60 s")
        for fd in ready:
            try:
                chunk = os.read(fd, 65536)
            except OSError as e:
                if e.errno != errno.EIO:  # the terminal's other end has closed
                    raise
                chunk = b""
            if not chunk:
                fds.remove(fd)
            elif fd == master:
                got += chunk
                if ctrl_c and re.search(rb"\r[\d,]+ files  ", got):
                    os.write(master, b"\x03")
                    ctrl_c = False
            else:
                out += chunk
    os.close(master)
    if not both:
        p.stdout.close()
    return p.wait(), bytes(got), out


def width(ch):
    if unicodedata.combining(ch):
        return 0
    return 2 if unicodedata.east_asian_width(ch) in "WF" else 1


def replay(data, cols):
    """The screen a terminal of `cols` columns shows after `data`, as a list
    of lines (trailing blanks cut), and whether any character wrapped."""
    lines, row, col, wrapped = [[]], 0, 0, False
    for ch in data.decode("utf-8", errors="replace"):
        if ch == "\r":
            col = 0
        elif ch == "\n":
            row, col = row + 1, 0
            if row == len(lines):
                lines.append([])
        elif ch >= " ":
            w = width(ch)
            if col + w > cols:  # the terminal moves to the next line
                wrapped = True
                row, col = row + 1, 0
                if row == len(lines):
                    lines.append([])
            line = lines[row]
            line.extend(" " * (col + w - len(line)))
            line[col:col + w] = [ch] + [""] * (w - 1)
            col += w
    return ["".join(l).rstrip() for l in lines], wrapped


def make_tree(root):
    """A few folders, a name with a control character, and two equal files
    of 1 MiB so that the duplicate search runs."""
    for d in ("a/b/c", "d", "e\x1bname"):
        os.makedirs(os.path.join(root, d))
    for i in range(20):
        with open(os.path.join(root, "a", f"f{i}.txt"), "w") as f:
            f.write("x" * i)
    for name in ("a/b/one.bin", "d/two.bin"):
        with open(os.path.join(root, name), "wb") as f:
            f.write(b"\x5a" * (1 << 20))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    a = ap.parse_args()
    faults = []

    def check(ok, what):
        print(("PASS " if ok else "FAIL ") + what)
        if not ok:
            faults.append(what)

    env = {k: v for k, v in os.environ.items() if k != "COLUMNS"}
    with tempfile.TemporaryDirectory(prefix="ks-status-") as tmp:
        tree = os.path.join(tmp, "tree")
        make_tree(tree)
        scan = [a.binary, "-scan", tree, "-dupes"]

        # The status on standard error's terminal, gone at the end.
        rc, term, out = run_on_terminal(scan, 120, env=env)
        text = term.decode("utf-8", errors="replace")
        screen, wrapped = replay(term, 120)
        check(rc == 0, f"the scan succeeds under a terminal (exit code {rc})")
        check(STATUS.search(text) is not None, f"the status shows the counts: {text!r}")
        check(DUPES.search(text) is not None, f"the status shows the bytes hashed of the total: {text!r}")
        check(all(l == "" for l in screen), f"the status is cleared when the program ends: {screen}")
        check(not wrapped, "the status does not wrap on 120 columns")
        check(b"\x1b" not in term, "no escape character reaches the terminal")
        check(b"\r" not in out and STATUS.search(out.decode()) is None,
              "standard output (a pipe) gets no status")
        check(re.search(rb"[\d,]+ files, [\d,]+ folders", out) is not None, "the summary is on standard output")

        # Both streams on one terminal, as a user sees it: the summary
        # starts on a clean line and no status is left anywhere.
        rc, term, _ = run_on_terminal(scan, 120, both=True, env=env)
        screen, _ = replay(term, 120)
        summary = [l for l in screen if re.match(r"[\d.]+ [KMG]?B, [\d,]+ files, ", l)]
        check(rc == 0 and len(summary) == 1, f"one summary line, at the start of its line: {screen}")
        check(not any(STATUS.search(l) or DUPES.search(l) for l in screen),
              f"no status is left on the screen: {screen}")

        # Narrow terminals: from the terminal's size, or from COLUMNS when
        # the terminal tells none. The line never wraps.
        for cols, columns_env, what in ((24, None, "a 24-column terminal"), (0, "30", "COLUMNS=30"),
                                        (5, None, "a 5-column terminal")):
            e = dict(env)
            if columns_env:
                e["COLUMNS"] = columns_env
            rc, term, _ = run_on_terminal(scan, cols, env=e)
            shown = int(columns_env) if columns_env else cols
            screen, wrapped = replay(term, shown)
            check(rc == 0 and not wrapped, f"the status never wraps on {what}: {term!r}")
            check(all(l == "" for l in screen), f"and is cleared there: {screen}")
        rc, term, _ = run_on_terminal(scan, 24, env=env)
        check(re.search(rb"\r[\d,]+ files  ", term) is not None and max(map(len, term.split(b"\r"))) <= 23,
              f"on 24 columns the status is cut, not dropped: {term!r}")

        # Ctrl+C typed once the status shows (the scan may stop early or may
        # have ended already: either way the status is gone from the screen).
        big = os.path.join(tmp, "big")
        for d in range(100):
            os.makedirs(os.path.join(big, f"d{d}", "sub"))
            for f in range(30):
                open(os.path.join(big, f"d{d}", "sub", f"f{f}"), "w").close()
        rc, term, _ = run_on_terminal([a.binary, "-scan", big], 40, both=True, env=env, ctrl_c=True)
        screen, _ = replay(term, 40)
        # A Ctrl+C that comes after the program has let go of its signals
        # ends it as the signal does: that too leaves the screen clean.
        check(rc in (0, 1, -signal.SIGINT) and b"\x03" not in term and not any(STATUS.search(l) for l in screen),
              f"Ctrl+C leaves no status on the screen (exit code {rc}): {screen}")

        # -q: nothing on the terminal at all.
        rc, term, out = run_on_terminal(scan + ["-q"], 120, env=env)
        check(rc == 0 and term == b"" and out == b"", f"-q writes nothing: {term!r} {out!r}")

        # A pipe and a file as standard error get no status.
        r = subprocess.run(scan, capture_output=True, env=env, timeout=60)
        check(r.returncode == 0 and r.stderr == b"", f"standard error on a pipe stays empty: {r.stderr!r}")
        log = os.path.join(tmp, "err.log")
        with open(log, "wb") as f:
            r = subprocess.run(scan, stdout=subprocess.DEVNULL, stderr=f, env=env, timeout=60)
        check(r.returncode == 0 and os.path.getsize(log) == 0, "standard error on a file stays empty")

        # An error after the status: the line is gone before the message.
        rc, term, _ = run_on_terminal([a.binary, "-scan", os.path.join(tmp, "missing")], 120, env=env)
        screen, _ = replay(term, 120)
        check(rc == 1 and any(l.startswith("error: cannot read") for l in screen),
              f"an error message starts its own line: {screen}")
    if faults:
        print(f"{len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
