#!/usr/bin/env python3
"""The Windows program's command line under Wine: what each kind of
argument prints, on which stream, and the exit code (0 done, 1 failed,
2 bad options)."""
import os
import sys

from winelib import Wine, check, finish, parse_args, step, temp_folder, text, win_path


def main():
    args = parse_args()
    wine = Wine(args)
    with temp_folder("arguments") as tmp:
        folder = os.path.join(tmp, "folder")
        os.makedirs(os.path.join(folder, "sub"))
        with open(os.path.join(folder, "sub", "data.bin"), "wb") as f:
            f.write(b"x" * 5000)
        missing = win_path(os.path.join(tmp, "no-such-folder"))

        with wine.drive("k", folder) as root:
            # (name, arguments, exit code, texts on stdout, texts on stderr);
            # a stream with no texts must stay empty.
            cases = [
                ("/? prints the usage", ["/?"], 0, ["Usage:", "KestruneScan.exe -scan C:\\ [options]", "-method M"], []),
                ("an unknown option", ["-bogus"], 2, [], ["flag provided but not defined: -bogus", "Usage:"]),
                ("a bad -method value", ["-scan", root, "-method", "fast"], 2, [],
                 ['invalid value "fast" for flag -method: use auto, walk or mft', "Usage:"]),
                ("a folder that does not exist", ["-scan", missing], 1,
                 ["scanning " + missing], [f"error: cannot read {missing}: not found"]),
                ("a good scan", ["-scan", root], 0,
                 ["scanning k:\\ ...", "4.9 KB, 1 files, 1 folders", "k:\\sub\\data.bin"], []),
                ("a quiet good scan", ["-scan", root, "-q"], 0, [], []),
                ("-method mft on a drive that is not NTFS", ["-scan", root, "-method", "mft", "-q"], 1, [],
                 ["error: cannot read the file table of k:\\: "]),
                # Patterns ignore case on Windows, and either slash separates.
                ("-exclude by name, in another case", ["-scan", root, "-exclude", "SUB"], 0,
                 ["0 B, 0 files, 1 folders"], []),
                ("-exclude by whole path, with slashes", ["-scan", root, "-exclude", "K:/Sub/*.BIN"], 0,
                 ["0 B, 0 files, 1 folders"], []),
                ("-exclude by path below the folder", ["-scan", root, "-exclude", "sub\\data.bin"], 0,
                 ["0 B, 0 files, 1 folders"], []),
                ("an empty -exclude pattern", ["-scan", root, "-exclude="], 2, [],
                 ['invalid value "" for flag -exclude: it is empty', "Usage:"]),
                ("-cross changes nothing", ["-scan", root, "-cross"], 0, ["4.9 KB, 1 files, 1 folders"], []),
            ]
            for name, argv, code, outs, errs in cases:
                @step(name)
                def case():
                    r = wine.run(*argv)
                    out, err = text(r.stdout), text(r.stderr)
                    shown = f"exit code {r.returncode}\n--- stdout:\n{out}--- stderr:\n{err}"
                    check(r.returncode == code, f"expected exit code {code}: {shown}")
                    for t in outs:
                        check(t in out, f"stdout lacks {t!r}: {shown}")
                    for t in errs:
                        check(t in err, f"stderr lacks {t!r}: {shown}")
                    check(outs or not out, f"stdout should be empty: {shown}")
                    check(errs or not err, f"stderr should be empty: {shown}")

                case()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
