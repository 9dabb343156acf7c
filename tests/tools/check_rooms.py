#!/usr/bin/env python3
"""Checks the include structure of src/: no two rooms include each other (directly or
through a longer cycle), and no file of the core includes a header of a UI room.

A room is a folder of src/ holding sources; an include of "a/b/File.h" belongs to the
room "a/b". Prints the room graph and exits 1 on the first kind of fault it finds."""
import os
import re
import sys

# Rooms of the windowed part of the program: the core must never include them.
UI_ROOMS = {"support", "support/forms", "window"}
# Qt modules the core must not use.
UI_QT = re.compile(r"#include\s*<(QtWidgets/|QtGui/|Q(Widget|Application|MainWindow|Dialog|"
                   r"PushButton|Label|LineEdit|CheckBox|ListWidget|MessageBox|FileDialog|"
                   r"Painter|Font|Screen|Window)\b)")
INCLUDE = re.compile(r'#include\s*"([^"]+)"')


def main(src):
    edges = {}
    faults = []
    for folder, _, files in os.walk(src):
        room = os.path.relpath(folder, src)
        for name in files:
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(folder, name)
            text = open(path, encoding="utf-8", errors="replace").read()
            core = room != "." and room not in UI_ROOMS
            for inc in INCLUDE.findall(text):
                target = os.path.dirname(inc)
                if not target or target == room:
                    continue
                edges.setdefault(room, set()).add(target)
                if core and target in UI_ROOMS:
                    faults.append(f"core file {os.path.relpath(path, src)} includes UI header {inc}")
            if core and UI_QT.search(text):
                faults.append(f"core file {os.path.relpath(path, src)} includes a Qt GUI header")

    # A cycle is a room that reaches itself.
    def reaches(start):
        seen, stack = set(), list(edges.get(start, ()))
        while stack:
            r = stack.pop()
            if r in seen:
                continue
            seen.add(r)
            stack.extend(edges.get(r, ()))
        return seen

    for room in sorted(edges):
        if room == ".":
            continue
        if room in reaches(room):
            back = sorted(r for r in edges[room] if room in reaches(r) or r == room)
            faults.append(f"cycle: {room} -> {', '.join(back)} -> ... -> {room}")

    for room in sorted(edges):
        print(f"{room:16} -> {', '.join(sorted(edges[room]))}")
    for f in faults:
        print("FAULT:", f)
    print(f"rooms: {len(edges)}, faults: {len(faults)}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "src")))
