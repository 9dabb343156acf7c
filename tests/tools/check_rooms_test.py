#!/usr/bin/env python3
"""Tries the room check on copies of src/ and of the room table, each with one fault put
in, and fails unless the check passes the untouched copy and fails every faulty one
naming what is wrong.

    check_rooms_test.py SRC TABLE"""
import os
import shutil
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_rooms.py")


def append(path, text):
    with open(path, "a", encoding="utf-8") as f:
        f.write(text)


def replace_line(path, start, line):
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    found = [i for i, l in enumerate(lines) if l.split() and l.split()[0] == start]
    assert found, f"no line for room {start} in {path}"
    lines[found[0]] = line
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def new_file(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


# (name, how the copy is spoiled, a text the check must print; None: it must pass)
CASES = [
    ("untouched", lambda src, table: None, None),
    # A wrong direction between two core rooms: no cycle, still a fault.
    ("core room includes a room it may not",
     lambda src, table: append(os.path.join(src, "census", "Tally.cpp"), '\n#include "runs/excel/Types.h"\n'),
     "census/Tally.cpp includes runs/excel/Types.h: census may not include runs/excel"),
    ("wrong direction written with angle brackets",
     lambda src, table: append(os.path.join(src, "census", "Tally.h"), "\n#include <runs/excel/Types.h>\n"),
     "census/Tally.h includes runs/excel/Types.h: census may not include runs/excel"),
    ("core includes a window header",
     lambda src, table: append(os.path.join(src, "runs", "MakeList.cpp"), '\n#include "window/frmPloverix.h"\n'),
     "runs may not include window"),
    ("include written with spaces after the hash",
     lambda src, table: append(os.path.join(src, "system", "RoundUp.cpp"), '\n#  include "runs/RunDriver.h"\n'),
     "system may not include runs"),
    ("core file uses Qt Widgets",
     lambda src, table: append(os.path.join(src, "census", "Tally.cpp"), "\n#include <QtWidgets/QWidget>\n"),
     "core file census/Tally.cpp includes a Qt GUI header"),
    ("folder of sources that is no room",
     lambda src, table: new_file(os.path.join(src, "extra", "Thing.cpp"), "int thing() { return 1; }\n"),
     "room extra holds sources but is no room"),
    ("table lets two rooms include each other",
     lambda src, table: replace_line(table, "system", "system core forms system/services census"),
     "table: cycle through"),
    ("table lets the core include the window",
     lambda src, table: replace_line(table, "runs", "runs core census forms runs/excel system system/services window"),
     "table: core room runs may include window"),
    ("table names a room that is not there",
     lambda src, table: replace_line(table, "forms", "forms core nowhere"),
     "forms may include nowhere, which is no room"),
]


def main(src, table):
    failures = 0
    for name, spoil, expected in CASES:
        with tempfile.TemporaryDirectory() as tmp:
            copy_src = os.path.join(tmp, "src")
            copy_table = os.path.join(tmp, "rooms.txt")
            shutil.copytree(src, copy_src)
            shutil.copyfile(table, copy_table)
            spoil(copy_src, copy_table)
            run = subprocess.run([sys.executable, CHECK, copy_src, copy_table], capture_output=True, text=True)
            if expected is None:
                ok = run.returncode == 0 and "FAULT" not in run.stdout
            else:
                ok = run.returncode == 1 and expected in run.stdout
            print(f"{'ok  ' if ok else 'FAIL'} {name}")
            if not ok:
                failures += 1
                print(f"     exit {run.returncode}, expected {'0' if expected is None else '1 and: ' + expected}")
                print("     " + run.stdout.replace("\n", "\n     ") + run.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
