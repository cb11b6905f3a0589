#!/usr/bin/python3
"""Prints what a running program shows to assistive technologies, as JSON.

  accessible_tree.py --pid PID                       the whole tree of that program
  accessible_tree.py --pid PID --find ROLE NAME      the showing nodes whose role is ROLE
                                                     ("*" for any) and whose name matches
                                                     the regular expression NAME (whole)
  accessible_tree.py --pid PID --watch CHILD --until NAME [--seconds S]
                                                     reads the tree again and again and
                                                     prints one JSON line {"name",
                                                     "description"} each time a node
                                                     holding a child named CHILD reads
                                                     differently, until a node named NAME
                                                     shows (then {"until": NAME}) or S
                                                     seconds pass

Each node: {"role", "name", "description", "text", "x", "y", "w", "h", "states",
"children"}; extents are screen coordinates, -1 when the node has none (the
application node itself). Hidden subtrees are left out. With --find the answer is a
list of the matching nodes (each with its subtree), in tree order.
"""
import argparse
import json
import re
import sys
import time

import pyatspi

WANTED_STATES = {
    pyatspi.STATE_SHOWING: "showing",
    pyatspi.STATE_VISIBLE: "visible",
    pyatspi.STATE_ENABLED: "enabled",
    pyatspi.STATE_SENSITIVE: "sensitive",
    pyatspi.STATE_FOCUSED: "focused",
    pyatspi.STATE_CHECKED: "checked",
    pyatspi.STATE_SELECTED: "selected",
    pyatspi.STATE_PRESSED: "pressed",
    pyatspi.STATE_ACTIVE: "active",
}


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def text_of(node):
    try:
        text = node.queryText()
        return text.getText(0, min(text.characterCount, 2000))
    except Exception:
        return ""


def describe(node):
    try:
        extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        box = (extents.x, extents.y, extents.width, extents.height)
    except Exception:
        box = (-1, -1, -1, -1)
    states = node.getState()
    return {
        "role": node.getRoleName(),
        "name": node.name or "",
        "description": node.description or "",
        "text": text_of(node),
        "x": box[0],
        "y": box[1],
        "w": box[2],
        "h": box[3],
        "states": [label for state, label in WANTED_STATES.items() if states.contains(state)],
    }


def walk(node, depth, visit):
    if node is None or depth > 60:
        return None
    try:
        entry = describe(node)
    except Exception:
        return None
    if depth > 0 and "showing" not in entry["states"]:
        return None
    children = []
    try:
        count = node.childCount
    except Exception:
        count = 0
    visit(entry)
    for i in range(min(count, 500)):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        sub = walk(child, depth + 1, visit)
        if sub is not None:
            children.append(sub)
    entry["children"] = children
    return entry


def watch(app, child_name, until, seconds):
    deadline = time.monotonic() + seconds
    seen = set()
    while time.monotonic() < deadline:
        readings = []
        done = []

        def visit(entry):
            if entry["name"] == until:
                done.append(True)

        tree = walk(app, 0, visit)

        def holders(entry):
            if any(child["name"] == child_name for child in entry["children"]):
                readings.append((entry["name"], entry["description"]))
            for child in entry["children"]:
                holders(child)

        if tree is not None:
            holders(tree)
        for reading in readings:
            if reading not in seen:
                seen.add(reading)
                print(json.dumps({"name": reading[0], "description": reading[1]}), flush=True)
        if done:
            print(json.dumps({"until": until}), flush=True)
            return 0
        time.sleep(0.02)
    return 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--find", nargs=2, metavar=("ROLE", "NAME"))
    parser.add_argument("--watch")
    parser.add_argument("--until")
    parser.add_argument("--seconds", type=float, default=240)
    args = parser.parse_args()
    app = application(args.pid)
    if app is None:
        print("null")
        return 0
    found = []
    if args.watch:
        return watch(app, args.watch, args.until, args.seconds)
    if args.find:
        role, name = args.find
        pattern = re.compile(name, re.S)

        def visit(entry):
            if (role == "*" or entry["role"] == role) and pattern.fullmatch(entry["name"]):
                found.append(entry)

        walk(app, 0, visit)
        print(json.dumps(found))
    else:
        print(json.dumps(walk(app, 0, lambda entry: None)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
