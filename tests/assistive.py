"""Prints what AT-SPI, the bus that a screen reader such as Orca listens to, is told of the
page's log by the one browser on this session's bus: the text of each of its children, in
order, as a JSON list; or nothing where no log is there yet. With --told MARK, prints "ready"
once it listens, then, as a JSON list, each text that the browser tells of as added to a
live region of the page, as a screen reader reads it out, between two tellings of MARK,
once it prints "marked", when it is told of the first.

    assistive.py [--told MARK]

It runs on its own, with the engine's bus in its environment (DBUS_SESSION_BUS_ADDRESS and
DISPLAY), so that the suite's process keeps its own; it needs Debian's python3-pyatspi."""

import json
import sys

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


def read(node, depth=0):
    """Reads the tree from node down, as deep as DEEPEST."""
    if depth <= DEEPEST:
        for child in node:
            if child:
                read(child, depth + 1)


def whole_text(node, deepest=DEEPEST):
    """The text of node and of what is below it, as many levels down as deepest."""
    try:
        own = node.queryText().getText(0, -1).replace("\ufffc", "")
    except NotImplementedError:  # a node without text
        own = ""
    return own + "".join(whole_text(child, deepest - 1) for child in node
                         if child and deepest > 0)


def told(mark):
    """Prints what the browser tells of as added to live regions between two tellings of
    mark."""
    texts = []
    marks = []

    def heard(event):
        live = {"container-live:polite", "container-live:assertive"} & set(
            event.source.getAttributes())
        if event.type.startswith("object:children-changed:add"):
            # Elsewhere than in a live region, only the mark's region and its paragraph.
            text = whole_text(event.any_data, DEEPEST if live else 1) if event.any_data else ""
        else:
            # An object added is told of as a character in its parent's text, and by itself.
            text = event.any_data.replace("\ufffc", "")
        # The mark's region may be told of as added with the mark in it, where the browser
        # came to the region only once the mark was in it.
        if text == mark:
            marks.append(text)
            if len(marks) == 2:
                pyatspi.Registry.stop()
            else:
                print("marked", flush=True)
        elif text and marks and live:
            texts.append(text)

    for kind in ["object:children-changed:add", "object:text-changed:insert"]:
        pyatspi.Registry.registerEventListener(heard, kind)
    # As a screen reader reads the page first: WebKit tells only of changes to what was
    # read, and tells of what it reads as added, which the first mark comes after.
    for application in pyatspi.Registry.getDesktop(0):
        read(application)
    print("ready", flush=True)
    pyatspi.Registry.start()
    print(json.dumps(texts))


def main():
    if sys.argv[1:2] == ["--told"]:
        told(sys.argv[2])
        return
    for application in pyatspi.Registry.getDesktop(0):
        log = application and find_log(application)
        if log:
            print(json.dumps([child.queryText().getText(0, -1) for child in log]))
            return


if __name__ == "__main__":
    main()
