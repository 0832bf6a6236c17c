#!/usr/bin/env python3
"""Ctrl+C typed into the terminal of the Windows program under Wine: it
stops the scan, or the writing of the reports, says "stopped early" and
exits with code 1.

Wine delivers Ctrl+C to a console program only when the key is typed into
the terminal it runs in (kill -INT on the Wine process does nothing), so
the program runs in a pseudo-terminal made by `script`, and the key is
written to script's input.

The reports go to a named pipe (FIFO) that the test holds open but reads
only when it chooses, shrunk to one page. The reports of any scan, even an
empty one, are larger than that, so once a byte has arrived the program is
writing its reports (it has passed the point where Ctrl+C ends it at once)
and it cannot finish them, and so cannot end, by itself: no Ctrl+C can come
"too late", whatever the machine's speed."""
import fcntl
import os
import re
import select
import shutil
import struct
import subprocess
import sys
import termios
import time

from winelib import SKIP, Wine, check, finish, in_terminal, mktree, need_file, parse_args, step, temp_folder, win_path

# Limits for waiting on the program, never expectations.
DEADLINE = 90
PIPE_PAGE = 4096
F_SETPIPE_SZ = getattr(fcntl, "F_SETPIPE_SZ", 1031)


class Terminal:
    """The program in a pseudo-terminal, with its output collected."""

    def __init__(self, command):
        argv, env = in_terminal(command)
        self.p = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        os.set_blocking(self.p.stdout.fileno(), False)
        self.out = b""
        self.ended = False  # the terminal's output is at its end
        self.deadline = time.monotonic() + DEADLINE

    def pump(self):
        """Collects what the terminal has shown; False once the program has
        ended and all its output is in."""
        if not self.ended:
            ready, _, _ = select.select([self.p.stdout], [], [], 0.05)
            if ready:
                data = self.p.stdout.read()
                if data:
                    self.out += data
                elif data == b"":
                    self.ended = True
        return not (self.ended and self.p.poll() is not None)

    def wait_for(self, what, cond):
        while not cond():
            if time.monotonic() > self.deadline:
                raise AssertionError(f"timed out waiting for {what}; the terminal showed:\n{self.shown()}")
            self.pump()

    def running(self):
        return self.p.poll() is None

    def ctrl_c(self):
        try:
            self.p.stdin.write(b"\x03")
            self.p.stdin.flush()
        except BrokenPipeError:  # it has just ended
            pass

    def finish(self, meanwhile=lambda: None):
        """Waits for the end; its exit code."""
        def done():
            meanwhile()
            return not self.pump()
        self.wait_for("the program to end", done)
        return self.p.wait()

    def shown(self):
        # The console's own cursor codes are noise here.
        return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", self.out).decode("utf-8", errors="replace")

    def close(self):
        if self.p.poll() is None:
            self.p.kill()
            self.p.wait()
        self.p.stdin.close()
        self.p.stdout.close()


def pending(fd):
    """Bytes waiting in the pipe."""
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]


def scanned_files(shown):
    m = re.search(r"([\d,]+) files, [\d,]+ folders", shown)
    return int(m.group(1).replace(",", "")) if m else None


def main():
    args = parse_args()
    wine = Wine(args)
    need_file(args.mktree, "mktree.py", "it is kept in tests/wine")
    if not shutil.which("script"):
        print("SKIP: needs script (package bsdutils)")
        return SKIP

    with temp_folder("interrupt") as tmp:
        tree = os.path.join(tmp, "tree")
        made = mktree(args.mktree, tree, files=3000, dirs=300)
        tree_files = int(made["files"])
        fifo = os.path.join(tmp, "reports.fifo")
        os.mkfifo(fifo)
        # Held open for reading from the start: opening it for writing then
        # never waits for a reader.
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        fcntl.fcntl(reader, F_SETPIPE_SZ, PIPE_PAGE)
        target = win_path(fifo)
        reports = ["-html", target, "-csv", target, "-files", target, "-types", target, "-json", target]

        def drain():
            try:
                while os.read(reader, 65536):
                    pass
            except BlockingIOError:
                pass

        with wine.drive("i", tree) as root:
            def interrupt_scan():
                """One run with Ctrl+C typed as soon as the scan has started;
                whether the key stopped the scan itself."""
                term = Terminal(wine.command("-scan", root, *reports))
                try:
                    # The control handler is in place before the scanning
                    # line is printed.
                    term.wait_for("the scanning line", lambda: b"scanning i:\\" in term.out)
                    term.ctrl_c()
                    # Stopped or not, the scan ends and the reports are
                    # begun (and held by the pipe), or the program ends
                    # because the key came just before them.
                    term.wait_for("the reports", lambda: not term.running() or pending(reader) > 0)
                    term.wait_for("the summary", lambda: not term.pump() or scanned_files(term.shown()) is not None)
                    counted = scanned_files(term.shown())
                    stopped = counted is not None and counted < tree_files
                    if stopped:
                        # The key has been used: the reports are let through.
                        code = term.finish(meanwhile=drain)
                        expected = "stopped early: totals are incomplete"
                    else:
                        # The whole tree was counted before the key came: the
                        # program is held writing its reports, where a key
                        # (this one, or the one still on its way) ends it.
                        term.ctrl_c()
                        code = term.finish()
                        expected = "stopped early: the remaining reports were not saved"
                    shown = term.shown()
                    check(expected in shown, f"no {expected!r} in:\n{shown}")
                    check(code == 1, f"exit code {code}, not 1:\n{shown}")
                    return stopped
                finally:
                    term.close()
                    drain()

            @step("Ctrl+C during the scan stops it early")
            def during_scan():
                # The key, typed once the scan has started, takes
                # milliseconds to arrive, and counting the tree takes Wine
                # over a second, so the scan is cut short. That it could in
                # principle come too late is allowed for: the run is then
                # still checked (its reports' stop) and tried again; only a
                # scan that never stops fails.
                for attempt in range(1, 4):
                    if interrupt_scan():
                        return
                    print(f"  attempt {attempt}: the scan counted all {tree_files} files before Ctrl+C arrived")
                raise AssertionError("Ctrl+C typed during the scan never stopped it")

            @step("Ctrl+C while the reports are written ends the program at once")
            def during_reports():
                term = Terminal(wine.command("-scan", root, "-q", *reports))
                try:
                    # A byte in the pipe: the scan is over and the reports
                    # are being written; they cannot be finished until the
                    # pipe is read, which it never is here.
                    term.wait_for("the reports", lambda: not term.running() or pending(reader) > 0)
                    check(term.running(), f"the program ended on its own:\n{term.shown()}")
                    term.ctrl_c()
                    code = term.finish()
                    shown = term.shown()
                    check("stopped early: the remaining reports were not saved" in shown,
                          f"no 'stopped early' in:\n{shown}")
                    check(code == 1, f"exit code {code}, not 1:\n{shown}")
                finally:
                    term.close()
                    drain()

            during_scan()
            during_reports()
        os.close(reader)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
