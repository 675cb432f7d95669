#!/usr/bin/env python3
"""Reads what a running Qt program's windows show, from outside the program,
through the accessibility bus (AT-SPI), and acts on them as a person would.

  window-text.py PID SECONDS STEP...

Each STEP waits, for at most SECONDS, until it can be done:
  show:TEXT       prints what the windows show once an element shown shows
                  TEXT, between a line "== TEXT" and a line "== end"
  click:A>B>...   clicks (xdotool, on DISPLAY) the row of a shown tree or
                  table whose first cell is the last name, the first such row
                  after the row of each name before it, until it is selected
  open:A>B>...    double-clicks that row until it is open (a tree's node)
What is shown is printed one element a line, "ROLE: NAME"; a tree or a table
as a line of its column headers, "ROLE: HEADER | HEADER ...", and a line a
row, "row: CELL | CELL ...". An element that is not shown, and all within it,
is left out. A step that times out, or whose program ends, prints what is
shown, says so and exits with 1. The program runs on the same session bus
with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1.
"""
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


def flat(text):
    return " ".join((text or "").split())


def showing(node):
    return node.get_state_set().contains(Atspi.StateType.SHOWING)


def rows(table, columns):
    """The rows of a tree or a table: (texts of the first columns, first cell)."""
    result = []
    columns = min(columns, Atspi.Table.get_n_columns(table))
    for row in range(Atspi.Table.get_n_rows(table)):
        cells = [Atspi.Table.get_accessible_at(table, row, column) for column in range(columns)]
        result.append(([flat(cell.get_name()) if cell else "" for cell in cells], cells[0] if cells else None))
    return result


def shown(node, out, columns):
    """Appends (line, element) for each element shown within node; of a table's
    rows, the first columns."""
    if not showing(node):
        return
    role = node.get_role_name()
    if "Table" in node.get_interfaces():
        headers = [Atspi.Table.get_column_header(node, column) for column in range(Atspi.Table.get_n_columns(node))]
        out.append(("%s: %s" % (role, " | ".join(flat(header.get_name()) if header else "" for header in headers)), node))
        for texts, first in rows(node, columns):
            out.append(("row: " + " | ".join(texts).rstrip(" |"), first))
        return
    name = flat(node.get_name())
    if name:
        out.append(("%s: %s" % (role, name), node))
    for index in range(node.get_child_count()):
        child = node.get_child_at_index(index)
        if child:
            shown(child, out, columns)


def application(pid):
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        if app and app.get_process_id() == pid:
            app.set_cache_mask(Atspi.Cache.NONE)  # read what is there now
            return app
    return None


def lines(pid, columns):
    app = application(pid)
    out = []
    if app:
        for index in range(app.get_child_count()):
            window = app.get_child_at_index(index)
            if window:
                shown(window, out, columns)
    return out


def find_row(out, path):
    names = path.split(">")
    at = 0
    for line, element in out:
        if line.startswith("row: ") and line[5:].split(" | ")[0] == names[at]:
            if at == len(names) - 1:
                return element
            at += 1
    return None


def click(element, times):
    box = element.get_extents(Atspi.CoordType.SCREEN)
    if box.width <= 0 or box.height <= 0:
        return False
    subprocess.run(["xdotool", "mousemove", "--sync", str(box.x + box.width // 2), str(box.y + box.height // 2),
                    "click", "--repeat", str(times), "1"], check=True)
    return True


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rpartition(")")[2].split()[0] != "Z"
    except OSError:
        return False


def main():
    pid, seconds, steps = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3:]
    for step in steps:
        kind, _, what = step.partition(":")
        if kind not in ("show", "click", "open"):
            sys.exit("window-text.py: unknown step %s" % step)
        deadline = time.monotonic() + seconds
        out = []
        clicked = -1e9
        while True:
            try:
                out = lines(pid, 1 << 30 if kind == "show" else 1)  # a click needs a row's first cell
                if kind == "show" and any(what in line for line, _ in out):
                    print("== " + what)
                    print("\n".join(line for line, _ in out))
                    print("== end")
                    break
                if kind in ("click", "open"):
                    element = find_row(out, what)
                    if element:
                        # Done once the row is selected (opened); a click that
                        # did not get there is repeated after a second.
                        wanted = Atspi.StateType.SELECTED if kind == "click" else Atspi.StateType.EXPANDED
                        if element.get_state_set().contains(wanted):
                            break
                        if time.monotonic() - clicked > 1 and click(element, 2 if kind == "open" else 1):
                            clicked = time.monotonic()
            except GLib.Error:
                pass  # an element went while it was read: read again
            if not alive(pid):
                print("\n".join(line for line, _ in out))
                sys.exit("window-text.py: the program ended before it could %s" % step)
            if time.monotonic() > deadline:
                print("\n".join(line for line, _ in out))
                print("window-text.py: after %g s, still could not %s" % (seconds, step), file=sys.stderr)
                sys.exit(1)
            time.sleep(0.1)


if __name__ == "__main__":
    main()
