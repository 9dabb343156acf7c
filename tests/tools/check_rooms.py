#!/usr/bin/env python3
"""Checks the include structure of src/ against the table of rooms (rooms.txt at the top).

A room is a folder of src/ holding sources; an include of "a/b/File.h" belongs to the
room "a/b". Every include must go in a direction the table allows; every folder of
sources must be a room of the table; the table itself must have no cycle, and no core
room may list a room of the windowed part. No core file may include a Qt GUI header.

    check_rooms.py [SRC [TABLE]]

Prints the room graph and every fault, and exits 1 when there is one."""
import os
import re
import sys

TARGETS = {"core", "ui", "program"}
# Qt modules the core must not use.
UI_QT = re.compile(r"#include\s*<(QtWidgets/|QtGui/|QtCharts/|QtSvg/|Q(Widget|Application|MainWindow|Dialog|"
                   r"PushButton|Label|LineEdit|CheckBox|ListWidget|MessageBox|FileDialog|"
                   r"Painter|Font|Screen|Window|Chart\w*|Svg\w*)\b)")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
# A room's header named in angle brackets is an include of that room all the same.
ANGLE_INCLUDE = re.compile(r'^\s*#\s*include\s*<([^>]+)>', re.MULTILINE)


def read_table(path):
    """Returns ({room: target}, {room: set of rooms it may include}, faults)."""
    targets, allowed, faults = {}, {}, []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            where = f"{os.path.basename(path)}:{number}"
            if len(words) < 2 or words[1] not in TARGETS:
                faults.append(f"{where}: a room line is 'room target [rooms...]', target one of "
                              f"{', '.join(sorted(TARGETS))}")
                continue
            room, target, may = words[0], words[1], set(words[2:])
            if room in targets:
                faults.append(f"{where}: room {room} listed twice")
            targets[room] = target
            allowed[room] = may
    for room, may in sorted(allowed.items()):
        for other in sorted(may):
            if other not in targets:
                faults.append(f"table: {room} may include {other}, which is no room of the table")
            elif targets[room] == "core" and targets[other] != "core":
                faults.append(f"table: core room {room} may include {other}, a room of the windowed part")
    return targets, allowed, faults


def reaches(edges, start):
    seen, stack = set(), list(edges.get(start, ()))
    while stack:
        r = stack.pop()
        if r in seen:
            continue
        seen.add(r)
        stack.extend(edges.get(r, ()))
    return seen


def main(src, table):
    targets, allowed, faults = read_table(table)

    # A cycle in the table would let two rooms include each other.
    for room in sorted(allowed):
        if room in reaches(allowed, room):
            faults.append(f"table: cycle through {room}")

    edges = {}
    for folder, dirs, files in os.walk(src):
        dirs.sort()
        room = os.path.relpath(folder, src).replace(os.sep, "/")
        sources = sorted(n for n in files if n.endswith((".h", ".cpp")))
        if sources and room not in targets:
            faults.append(f"room {room} holds sources but is no room of {os.path.basename(table)}")
        core = targets.get(room) == "core"
        for name in sources:
            path = os.path.join(folder, name)
            shown = os.path.relpath(path, src)
            text = open(path, encoding="utf-8", errors="replace").read()
            includes = INCLUDE.findall(text)
            includes += [inc for inc in ANGLE_INCLUDE.findall(text) if os.path.dirname(inc) in targets]
            for inc in includes:
                target = os.path.dirname(inc)
                if not target or target == room:
                    continue
                edges.setdefault(room, set()).add(target)
                if room in targets and target not in allowed[room]:
                    faults.append(f"{shown} includes {inc}: {room} may not include {target}")
            if core and UI_QT.search(text):
                faults.append(f"core file {shown} includes a Qt GUI header")

    for room in sorted(edges):
        print(f"{room:16} -> {', '.join(sorted(edges[room]))}")
    # Allowed directions no file takes are worth knowing, not a fault.
    for room in sorted(allowed):
        unused = sorted(allowed[room] - edges.get(room, set()))
        if unused:
            print(f"note: {room} may include {', '.join(unused)} but does not")
    for f in faults:
        print("FAULT:", f)
    print(f"rooms: {len(targets)}, faults: {len(faults)}")
    return 1 if faults else 0


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    top = os.path.join(here, "..", "..")
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(top, "src")
    table = sys.argv[2] if len(sys.argv) > 2 else os.path.join(src, "..", "rooms.txt")
    sys.exit(main(src, table))
