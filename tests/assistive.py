"""Prints what AT-SPI, the bus that a screen reader such as Orca listens to, is told of the
page's log by the one browser on this session's bus: the text of each of its children, in
order, as a JSON list; or nothing where no log is there yet.

    assistive.py

It runs on its own, with the engine's bus in its environment (DBUS_SESSION_BUS_ADDRESS and
DISPLAY), so that the suite's process keeps its own; it needs Debian's python3-pyatspi."""

import json

import pyatspi

# How deep the browser's tree may go before the log: its window, tabs and document.
DEEPEST = 40


def find_log(node, depth=0):
    """The node, from node down, that the page marks as its log; None if there is none."""
    if depth > DEEPEST:
        return None
    if "xml-roles:log" in node.getAttributes():
        return node
    for child in node:
        found = child and find_log(child, depth + 1)
        if found:
            return found
    return None


def main():
    for application in pyatspi.Registry.getDesktop(0):
        log = application and find_log(application)
        if log:
            print(json.dumps([child.queryText().getText(0, -1) for child in log]))
            return


if __name__ == "__main__":
    main()
