"""Headless Chromium, driven through its driver with Selenium, for the page's tests and its
benchmark."""

import functools
import http.server
import os
import shutil
import signal
import threading


class Missing(Exception):
    """What it takes to drive a browser is not installed; the message says what."""


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    """Serves a folder's files without a line of log for each."""

    def log_message(self, *args):
        pass


def serve(folder):
    """A static web server for folder on 127.0.0.1, on a port of the system's choosing, in
    a thread of its own; shut it down and close it when done."""
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(QuietHandler, directory=folder))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def kill_browsers(profile):
    """Kills whatever Chromium process is still running on the given profile folder."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                if os.fsencode(profile) in cmdline.read():
                    os.kill(int(pid), signal.SIGKILL)
        except OSError:  # gone already
            pass


def start_browser(profile):
    """Headless Chromium with its driver, on a new profile in the given folder, logging the
    page's console and every request it makes."""
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        raise Missing("needs Selenium (Debian's python3-selenium, for /usr/bin/python3)") from None
    browser = os.environ.get("CHROMIUM") or shutil.which("chromium")
    driver = shutil.which("chromedriver")
    if not browser or not driver:
        raise Missing("needs Chromium and its driver (Debian's chromium and chromium-driver)")
    options = webdriver.ChromeOptions()
    options.binary_location = browser
    # Nothing but the page may reach the network, which is closed here anyway.
    for argument in ["--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", f"--user-data-dir={profile}"]:
        options.add_argument(argument)
    if os.geteuid() == 0:  # Chromium refuses to start as root with its sandbox
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    return webdriver.Chrome(service=Service(driver), options=options)
