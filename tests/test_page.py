"""The page in a real browser: headless Chromium, driven as a user would drive it, with the
page served over HTTP from this machine and opened straight from disk."""

import contextlib
import gzip
import json
import os
import tempfile
import time
import unittest

from browser import Missing, kill_browsers, serve, start_browser
from harness import (BANNER, CHILD_PROMPT, END, PARENT_PROMPT, REJECTED, TIMEOUT, children,
                     parent, unavailable)

# The page as the build lays it out.
WEB = os.path.join(os.path.dirname(os.environ["HEAP_EXPLORER"]), "web")
# The most that the page's own files may come to, each gzipped.
PAGE_BUDGET = 150 * 1024
# The longest the page may keep its user waiting while the program answers a long paste,
# in ms: showing the paste itself takes a good part of it.
LONGEST_WAIT = 250
# Where to save a picture of the page in use, when asked.
SCREENSHOT = os.environ.get("HEAP_EXPLORER_SCREENSHOT")


def screen(data):
    """The transcript's text for bytes the program writes or the user types."""
    return data.decode("utf-8")


class PageFiles(unittest.TestCase):
    def test_small_enough_to_load_at_once(self):
        sizes = {}
        for name in sorted(os.listdir(WEB)):
            with open(os.path.join(WEB, name), "rb") as content:
                sizes[name] = len(gzip.compress(content.read(), compresslevel=9))
        self.assertIn("heap-explorer.wasm.js", sizes)
        self.assertLessEqual(sum(sizes.values()), PAGE_BUDGET, sizes)


class Page(unittest.TestCase):
    """One browser for the suite; each test opens the page anew."""

    @classmethod
    def setUpClass(cls):
        cls.profile = tempfile.TemporaryDirectory()
        try:
            cls.browser = start_browser(cls.profile.name)
        except BaseException as error:
            cls.profile.cleanup()
            if isinstance(error, Missing):
                unavailable(str(error))
            raise
        cls.server = serve(WEB)
        cls.addClassCleanup(cls.stop)

    @classmethod
    def stop(cls):
        with contextlib.suppress(Exception):
            cls.browser.quit()
        kill_browsers(cls.profile.name)
        cls.server.shutdown()
        cls.server.server_close()
        cls.profile.cleanup()

    def locations(self):
        """Where the page is opened from: over HTTP, and from disk."""
        return [("over HTTP", f"http://127.0.0.1:{self.server.server_port}/"),
                ("from disk", "file://" + WEB + "/")]

    def open(self, base):
        """Opens the page at base, with the logs of what came before it emptied."""
        self.browser.get_log("browser")
        self.browser.get_log("performance")
        self.browser.get(base + "index.html")
        self.shown = ""

    def element(self, name):
        return self.browser.find_element("id", name)

    def transcript(self):
        return self.browser.execute_script(
            "return document.getElementById('transcript').textContent")

    def wait_for(self, condition, what):
        """Waits until condition() is true; fails with what was wanted otherwise."""
        deadline = time.monotonic() + TIMEOUT
        while not condition():
            if time.monotonic() > deadline:
                self.fail(f"timed out waiting for {what}")
            time.sleep(0.02)

    def expect(self, added):
        """Checks that the transcript shows exactly what it showed before, then added."""
        wanted = self.shown + added
        self.wait_for(lambda: self.transcript() == wanted or not wanted.startswith(
            self.transcript()), f"{added!r}")
        self.assertEqual(self.transcript(), wanted)
        self.shown = wanted

    def type(self, keys):
        """Types keys into the entry field, which has the keyboard's focus."""
        self.assertEqual(self.browser.switch_to.active_element.get_attribute("id"), "entry")
        self.browser.switch_to.active_element.send_keys(keys)

    def paste(self, text):
        """Puts text into the entry field at once, as a paste does, and sends it."""
        self.browser.execute_script(
            "document.getElementById('entry').value = arguments[0]", text)
        self.type("\n")

    def assert_ended(self, status):
        """Checks that the page says the program ended with status, and offers to run again."""
        self.wait_for(lambda: self.element("again").is_displayed(), "the program to end")
        self.assertIn(f"status {status}", self.element("status").text)
        self.assertFalse(self.element("entry").is_enabled())
        self.assertEqual(self.browser.switch_to.active_element.get_attribute("id"), "again")

    def assert_clean_logs(self, base):
        """Checks that the browser logged no message, and that the page asked for nothing
        outside its own folder (a data: URL asks nothing of anyone)."""
        self.assertEqual(self.browser.get_log("browser"), [])
        asked = []
        for entry in self.browser.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            params = message["params"]
            # The browser's own pages make requests of their own.
            if (message["method"] == "Network.requestWillBeSent"
                    and params.get("documentURL", "").startswith(base)):
                asked.append(params["request"]["url"])
        self.assertIn(base + "heap-explorer.wasm.js", asked)
        for url in asked:
            self.assertTrue(url.startswith((base, "data:")), url)

    def test_a_session(self):
        for where, base in self.locations():
            with self.subTest(where):
                self.open(base)
                self.expect(screen(BANNER + PARENT_PROMPT))
                self.type("3\n")
                self.expect("3\n" + screen(children(86) + CHILD_PROMPT))
                self.type("12\n")
                self.expect("12\n" + screen(parent(3) + PARENT_PROMPT))
                self.type("0 24\n")
                self.expect("0 24\n" + screen(children(93) + CHILD_PROMPT + parent(61)
                                             + PARENT_PROMPT))
                self.type("twenty\n")
                self.expect("twenty\n" + screen(REJECTED + PARENT_PROMPT))
                self.element("end").click()
                self.expect(screen(END))
                self.assert_ended(0)
                self.assert_clean_logs(base)

    def test_entries_are_text_sent_as_typed(self):
        # Markup is shown, not made; non-ASCII text reaches the program as UTF-8, and a
        # long paste is answered once, all of it read.
        entries = ["<b>3</b>", "dreiundzwanzig \u00fcber \u2603", "9" * 100_000]
        self.open(self.locations()[0][1])
        self.expect(screen(BANNER + PARENT_PROMPT))
        for entry in entries:
            with self.subTest(entry[:20]):
                self.paste(entry)
                self.expect(entry + "\n" + screen(REJECTED + PARENT_PROMPT))
        self.assertEqual(self.browser.execute_script(
            "return document.querySelectorAll('#transcript b').length"), 0)
        self.assertTrue(self.element("entry").is_enabled())

    def test_stays_responsive_while_answering_a_long_paste(self):
        # A timer that the page runs between answers notes the longest time it had to wait.
        pairs = 5000
        self.open(self.locations()[0][1])
        self.expect(screen(BANNER + PARENT_PROMPT))
        self.browser.execute_script("""
            window.longestWait = 0;
            let last = performance.now();
            setInterval(() => {
                const now = performance.now();
                longestWait = Math.max(longestWait, now - last);
                last = now;
            }, 5);""")
        self.browser.execute_script(
            "document.getElementById('entry').value = arguments[0]", "0 24 " * pairs)
        self.element("end").click()
        self.wait_for(lambda: self.element("again").is_displayed(), "the program to end")
        self.assertLess(self.browser.execute_script("return longestWait"), LONGEST_WAIT)
        self.expect("0 24 " * pairs + screen(
            (children(93) + CHILD_PROMPT + parent(61) + PARENT_PROMPT) * pairs + END))

    def test_ctrl_d_ends_input_and_the_program_runs_again_by_keyboard(self):
        from selenium.webdriver.common.keys import Keys
        self.open(self.locations()[1][1])
        self.expect(screen(BANNER + PARENT_PROMPT))
        # What is typed before Ctrl-D is sent without a newline, as at a terminal.
        self.type("7")
        self.type(Keys.CONTROL + "d")
        self.expect("7")
        self.type(Keys.CONTROL + "d")
        self.expect(screen(children(73) + CHILD_PROMPT + END))
        self.assert_ended(0)
        self.browser.switch_to.active_element.send_keys(Keys.ENTER)
        self.shown = ""
        self.expect(screen(BANNER + PARENT_PROMPT))
        self.type("1\n")
        self.expect("1\n" + screen(children(92) + CHILD_PROMPT))
        if SCREENSHOT:
            self.type("2\n")
            self.type("oops\n")
            time.sleep(0.5)
            self.browser.set_window_size(720, 900)
            self.browser.save_screenshot(SCREENSHOT)

    def test_for_readers_phones_and_dark_mode(self):
        self.open(self.locations()[0][1])
        self.expect(screen(BANNER + PARENT_PROMPT))
        page = self.browser.execute_script
        self.assertEqual(page("return document.getElementById('entry').labels[0].textContent"),
                         "Your entry")
        self.assertEqual(self.element("transcript").get_attribute("role"), "log")
        self.assertEqual(self.element("status").get_attribute("role"), "status")
        # A 360-pixel-wide phone: nothing scrolls sideways, not even a long line.
        self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": 360, "height": 740, "deviceScaleFactor": 2, "mobile": True})
        self.paste("x" * 500)
        self.expect("x" * 500 + "\n" + screen(REJECTED + PARENT_PROMPT))
        self.assertLessEqual(page("return document.documentElement.scrollWidth"), 360)
        for scheme, dark in [("light", False), ("dark", True)]:
            with self.subTest(scheme):
                self.browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {
                    "features": [{"name": "prefers-color-scheme", "value": scheme}]})
                colours = page("""return ['body', '#transcript'].flatMap((selector) => {
                    const style = getComputedStyle(document.querySelector(selector));
                    return [style.backgroundColor, style.color];
                });""")
                for background, text in zip(colours[::2], colours[1::2]):
                    self.assertEqual(brightness(background) < 0.5, dark, colours)
                    self.assertEqual(brightness(text) > 0.5, dark, colours)


def brightness(colour):
    """How light a CSS rgb() colour is, from 0 for black to 1 for white."""
    red, green, blue = (int(part) for part in colour[colour.index("(") + 1:-1].split(",")[:3])
    return (0.2126 * red + 0.7152 * green + 0.0722 * blue) / 255


if __name__ == "__main__":
    unittest.main()
