#!/usr/bin/env python3
"""Names outside ASCII, read by the Windows program as UTF-16, reach every
report and the summary on stdout as the same UTF-8 bytes Linux has on disk.
The HTML report writes such names as they are (no character references),
as the Linux build does, so the raw bytes are looked for there too."""
import os
import subprocess
import sys

from winelib import RUN_TIMEOUT, Wine, check, finish, in_terminal, parse_args, step, temp_folder, text, win_path

# Accents (two-byte UTF-8), a symbol and CJK (three bytes) and emoji outside
# the BMP (four bytes; a surrogate pair in UTF-16).
FOLDER = "Ünïcödé ✓ 文件夹 🗂"
FILE = "Ünïcödé ✓ 文件 😀.txt"


def main():
    args = parse_args()
    wine = Wine(args)
    with temp_folder("unicode") as tmp:
        tree = os.path.join(tmp, "tree")
        os.makedirs(os.path.join(tree, FOLDER))
        # The largest file, so that it heads the largest files everywhere.
        with open(os.path.join(tree, FOLDER, FILE), "wb") as f:
            f.write(b"u" * 20000)
        with open(os.path.join(tree, "plain.bin"), "wb") as f:
            f.write(b"p" * 1000)
        out = os.path.join(tmp, "out")
        os.mkdir(out)
        reports = {flag: os.path.join(out, "report" + ext) for flag, ext in
                   (("-html", ".html"), ("-csv", ".csv"), ("-files", "-files.csv"),
                    ("-types", "-types.csv"), ("-json", ".json"))}
        folder, file = FOLDER.encode(), FILE.encode()
        # Which names each report can hold: the folders' list has no file
        # names; the categories have no names at all, only what .txt counts
        # as.
        expected = {
            "-html": [folder, file],
            "-csv": [folder],
            "-files": [folder + b"\\" + file],
            "-types": [b"Documents,1,20000,"],
            "-json": [(FOLDER + "\\\\" + FILE).encode()],
        }

        with wine.drive("u", tree) as root:
            argv = ["-scan", root]
            for flag, path in reports.items():
                argv += [flag, win_path(path)]
            r = wine.run(*argv)
            # The same summary on a console (a pseudo-terminal), which the
            # program writes in UTF-16 and Wine shows as UTF-8.
            argv, env = in_terminal(wine.command("-scan", root))
            con = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL,
                                 capture_output=True, timeout=RUN_TIMEOUT)

        @step("the scan with every report succeeds")
        def scan_ok():
            check(r.returncode == 0, f"exit code {r.returncode}: {text(r.stderr)}")
            check(r.stderr == b"", f"stderr: {text(r.stderr)}")

        @step("the summary on stdout, through a pipe, is UTF-8")
        def summary():
            out_text = r.stdout.decode("utf-8")  # fails on bytes that are not UTF-8
            check(FOLDER in out_text, f"no folder name in:\n{out_text}")
            check(f"u:\\{FOLDER}\\{FILE}" in out_text, f"no file path in:\n{out_text}")

        @step("the summary on a console shows the names")
        def console():
            check(con.returncode == 0, f"exit code {con.returncode}: {text(con.stdout)}")
            shown = text(con.stdout)
            # Wine's console shows each half of a surrogate pair as U+FFFD
            # (as it does for any program), so the emoji cannot be looked for.
            for name in (FOLDER.removesuffix(" 🗂"), FILE.split(" 😀")[0]):
                check(name in shown, f"{name!r} not on the console:\n{shown}")

        scan_ok()
        summary()
        console()
        for flag, path in reports.items():
            @step(f"{flag} holds the names in UTF-8")
            def report():
                check(os.path.isfile(path), f"{path} was not written")
                with open(path, "rb") as f:
                    data = f.read()
                data.decode("utf-8")  # fails on bytes that are not UTF-8
                for name in expected[flag]:
                    check(name in data, f"{name.decode()!r} not in {path}:\n{text(data[:3000])}")

            report()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
