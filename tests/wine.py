"""Starts the Wine server that runs the Windows program for the tests, or stops it.

Usage: wine.py start|stop. Start sets up the Windows folder tree, the first time it is
used, and keeps its server running between the tests' programs; stop ends that server
and every Windows process left in the tree, where any are.
"""

import contextlib
import glob
import os
import shutil
import subprocess
import sys
import tempfile

from harness import LONG_TIMEOUT, SKIPPED, wait_until  # and, with it, Wine's environment

# Setting up a new folder tree takes Wine several seconds; only a hang takes this long.
SETUP_TIMEOUT = LONG_TIMEOUT


def wine(*command, check=True):
    """Runs one of Wine's commands; unless told not to check, fails with what it wrote.

    What it leaves running must not hold the test's own output open, or the test would
    not end: its output goes to a file.
    """
    with tempfile.TemporaryFile() as output:
        result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=output,
                                stderr=output, timeout=SETUP_TIMEOUT, check=False)
        if check and result.returncode != 0:
            output.seek(0)
            sys.exit(f"{' '.join(command)} failed:\n{output.read().decode(errors='replace')}")


def running_in_prefix():
    """The Wine processes that run in this Wine folder tree, by their ids."""
    wine_folder = os.path.dirname(os.path.realpath(shutil.which("wineserver"))) + os.sep
    marker = b"\0WINEPREFIX=" + os.fsencode(os.environ["WINEPREFIX"]) + b"\0"
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if not os.readlink(f"/proc/{pid}/exe").startswith(wine_folder):
                continue
            with open(f"/proc/{pid}/environ", "rb") as environment:
                if marker in b"\0" + environment.read():
                    found.append(pid)
        except OSError:  # gone already, or not ours to read
            pass
    return found


def wait_for_the_end():
    """Waits until the Windows processes that the killed server leaves have ended."""
    try:
        wait_until(lambda: not running_in_prefix(), "the Wine processes to end", SETUP_TIMEOUT)
    except AssertionError:
        sys.exit(f"Wine processes still running: {running_in_prefix()}")


def remove_server_folder():
    """Removes the folder that the server of this Wine folder tree kept its socket in."""
    prefix = os.stat(os.environ["WINEPREFIX"])
    server = f"server-{prefix.st_dev:x}-{prefix.st_ino:x}"
    for folder in glob.glob(os.path.join(tempfile.gettempdir(), "wine-*", server)):
        shutil.rmtree(folder)
        with contextlib.suppress(OSError):  # where it holds another tree's server too
            os.rmdir(os.path.dirname(folder))


def main(action):
    if not shutil.which("wineserver"):
        if os.environ.get("CI") == "true":
            sys.exit("needs Wine, which CI must have")
        print("skipped: needs Wine (Debian's wine and wine64)")
        sys.exit(SKIPPED)
    if action == "start":
        os.makedirs(os.environ["WINEPREFIX"], exist_ok=True)
        # A server that is already running, and would end on its own, cannot be told to stay.
        wine("wineserver", "--kill", check=False)
        wine("wineserver", "--persistent")
        # Without address space randomization, as the toolchain runs Windows programs.
        wine("setarch", "-R", "wineboot", "--init")
    elif action == "stop":
        wine("wineserver", "--kill", check=False)
        wait_for_the_end()
        if os.path.isdir(os.environ["WINEPREFIX"]):
            remove_server_folder()
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) == 2 else "")
