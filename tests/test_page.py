"""The page in real browsers, driven as a user drives it: the same cases in Chromium, Firefox
and WebKitGTK, with the page served over HTTP from this machine and opened from disk.

    test_page.py [ENGINE...]

runs the cases in the engines named (Chromium, Firefox, WebKit), or in all three."""

import base64
import gzip
import json
import os
import re
import shutil
import sys
import tempfile
import unittest

from browser import ENGINES, ROOT, TOLD_MARK, Missing, Unsupported, serve
import harness
from harness import (BANNER, CHILD_PROMPT, END, PARENT_PROMPT, REJECTED, TIMEOUT, children,
                     parent, unavailable)
from fixtures import ECHO_MOST, LONG_LINE, LONG_PASTES, PROBES, screen
from pictures import brightness, pdf_pages, png_pixel, png_text, with_png_text

# The page as the build lays it out.
WEB = os.path.join(os.path.dirname(harness.PROGRAM), "web")
# The most that the page's own files may come to, each gzipped.
PAGE_BUDGET = 150 * 1024
# How many lines the transcript keeps, as the page has it.
SCROLLBACK = harness.page_figures()["SCROLLBACK"]
# How many characters of a long text the page sends in one task.
SEND_MOST = harness.page_figures()["SEND_MOST"]
SAID_MOST = harness.page_figures()["SAID_MOST"]
# Keyboard layouts, each as its XKB name, the keys that type c and d in it, and keys that
# type other letters where US English has C and D, as (the key's place, the letter it
# types): Ctrl-C and Ctrl-D go by the Latin letter a key types, and by the key's place only
# where it types none.
LAYOUTS = {
    "US English": {"xkb": "us", "c": ("KeyC", "c"), "d": ("KeyD", "d"), "other": []},
    "Dvorak": {"xkb": "us dvorak", "c": ("KeyI", "c"), "d": ("KeyH", "d"),
               "other": [("KeyC", "j"), ("KeyD", "e")]},
    "Colemak": {"xkb": "us colemak", "c": ("KeyC", "c"), "d": ("KeyG", "d"),
                "other": [("KeyD", "s")]},
    "AZERTY": {"xkb": "fr", "c": ("KeyC", "c"), "d": ("KeyD", "d"), "other": [("KeyQ", "a")]},
    "Russian": {"xkb": "ru", "c": ("KeyC", "\u0441"), "d": ("KeyD", "\u0432"),
                "other": [("KeyS", "\u044b")]},
}
# The X keysyms of the letters above that are not Latin.
KEYSYMS = {"\u0441": "Cyrillic_es", "\u0432": "Cyrillic_ve", "\u044b": "Cyrillic_yeru"}
# Where to save a picture of the page in use, when asked; and the picture the README shows.
SCREENSHOT = os.environ.get("HEAP_EXPLORER_SCREENSHOT")
PICTURE = os.path.join(ROOT, "web", "screenshot.png")
# axe-core, which checks the page against WCAG 2.2 A and AA.
AXE = os.path.join(ROOT, "node_modules", "axe-core", "axe.min.js")
WCAG = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22aa"]
# How many changes a scroll back must hold through while the program's output goes on.
HELD = 30
# Window sizes that everything must fit in: a laptop, a phone, and the laptop at 200% and
# 400% zoom.
WINDOWS = [(1280, 800), (360, 740), (640, 400), (320, 200)]


def read(path):
    with open(path, "rb") as content:
        return content.read()


def answers(parent_element, child_element):
    """What the program writes for a parent and a child position entered at the parent
    prompt, up to the next parent prompt."""
    return children(parent_element) + CHILD_PROMPT + parent(child_element) + PARENT_PROMPT


def echoed(sent):
    """What the transcript echoes of text sent: each line too long cut, as the page cuts it."""
    return "\n".join(line if len(line) <= ECHO_MOST else line[:ECHO_MOST] + (
        f"\u2026 ({len(line) - ECHO_MOST:,} more characters, sent but not shown)")
        for line in sent.split("\n"))


# What the transcript echoes of a long line (the text suite checks how the echo cuts it).
LONG_ECHO = echoed(LONG_LINE)


def sliced_paste():
    """A paste that the page sends in pieces, and what the program reads of it: where
    today's pieces end, empty CRLF lines, one of which a piece would split into two line
    ends, and further on, a line too long to echo; short lines, each answered, elsewhere;
    lone CRs too; and last, an unfinished line, which stays in the field."""
    def lines(length):
        # Answered lines, to length characters.
        count, rest = divmod(length, 1000)
        return ("7" + " " * 997 + "\r\n") * (count - 1) + "3" + " " * (rest + 997) + "\r\n"
    text = (lines(SEND_MOST - 101) + "\r\n" * 100 + lines(SEND_MOST - ECHO_MOST - 99)
            + "x" * (3 * ECHO_MOST) + "\r\n" + ("12 \r" + "5\r\n") * 20 + "1")
    return text, re.sub("\r\n?", "\n", text[:-1])


def kept(text):
    """What the transcript shows of text: its last lines, as many as it keeps."""
    lines = text.split("\n")
    return "\n".join(lines[-SCROLLBACK - 1:]), max(0, len(lines) - 1 - SCROLLBACK)


def told_of(told, added):
    """Checks that what a screen reader was told, in order, is text that the transcript
    added: the whole of it but, in each telling, the lines before that telling's last
    SAID_MOST, whose number its first line gives."""
    rest = added
    for telling in told:
        note, said = telling.split("\n", 1) if "earlier" in telling.split("\n", 1)[0] \
            else ("", telling)
        if note:
            count = int(note.split()[0].replace(",", ""))
            assert note == f"{count:,} earlier " + ("line of this output is" if count == 1
                                                     else "lines of this output are") \
                + " in the transcript.", note
            assert count > 0 and said.count("\n") <= SAID_MOST, telling[:200]
            rest = rest.split("\n", count)[count]
        assert rest.startswith(said), f"told {said[:200]!r}, not {rest[:200]!r}"
        rest = rest[len(said):]
    assert rest == "", f"not told {rest[-200:]!r}"


def plain_module():
    """The module that runs in any WASI runtime, which cannot wait for input, in base64."""
    with open(harness.PROGRAM, "rb") as module:
        return base64.b64encode(module.read()).decode("ascii")


class PageFiles(unittest.TestCase):
    def test_small_enough_to_load_at_once(self):
        sizes = {}
        for name in sorted(os.listdir(WEB)):
            with open(os.path.join(WEB, name), "rb") as content:
                sizes[name] = len(gzip.compress(content.read(), compresslevel=9))
        self.assertIn("heap-explorer.wasm.js", sizes)
        self.assertLessEqual(sum(sizes.values()), PAGE_BUDGET, sizes)


class Cases:
    """The cases, run in the engine that a subclass names; one browser for them all, and
    each case opens the page anew."""

    engine = None

    @classmethod
    def setUpClass(cls):
        # The engines' drivers, and the page's server, are reached over the loopback.
        reason = harness.loopback_down()
        if reason:
            raise unittest.SkipTest(reason)
        try:
            cls.browser = ENGINES[cls.engine]()
        except Missing as missing:
            unavailable(str(missing))
        cls.addClassCleanup(cls.browser.quit)
        cls.server = serve(WEB)
        cls.addClassCleanup(cls.server.server_close)
        cls.addClassCleanup(cls.server.shutdown)
        print(f"{cls.engine} {cls.browser.version}", file=sys.stderr)

    def setUp(self):
        self.browser.viewport(1280, 800)

    def http(self):
        return f"http://127.0.0.1:{self.server.server_port}/"

    def locations(self):
        """Where the page is opened from: over HTTP, and from disk."""
        return [("over HTTP", self.http()), ("from disk", "file://" + WEB + "/")]

    def open(self, base=None, wait=True):
        """Opens the page at base, by default from disk, and waits for its first prompt."""
        self.browser.open((base or "file://" + WEB + "/") + "index.html")
        self.page(PROBES)
        self.shown = ""
        if wait:
            self.expect(screen(BANNER + PARENT_PROMPT))

    def page(self, body, *args):
        return self.browser.script(body, *args)

    def transcript(self):
        return self.page("return document.getElementById('transcript').textContent")

    def active(self):
        return self.page("return document.activeElement.id")

    def status(self):
        return self.page("return document.getElementById('status').textContent")

    def wait_for(self, condition, what, timeout=TIMEOUT):
        """Waits until condition() is true; fails with what was wanted otherwise."""
        return harness.wait_until(condition, what, timeout)

    def settle(self):
        """Waits until the page has drawn two frames: what the last events made it do, its
        output shown, its layout, its resize observers and its scroll listeners, is done."""
        self.page("await new Promise((done) => requestAnimationFrame("
                  "() => requestAnimationFrame(done)));")

    def written(self):
        """How many changes the page has made to its transcript since WRITTEN was run: a
        count of the output it has shown."""
        return self.page("return probes.written")

    def expect(self, added):
        """Checks that the transcript shows exactly what it showed before, then added."""
        wanted = self.shown + added
        self.wait_for(lambda: self.transcript() == wanted or not wanted.startswith(
            self.transcript()), f"{added[-200:]!r}")
        self.assertEqual(self.transcript(), wanted)
        self.shown = wanted

    def type(self, *keys):
        """Types into the entry field, which has the keyboard's focus."""
        self.assertEqual(self.active(), "entry")
        self.browser.keys(*keys)

    def fill(self, text):
        """Puts a short line into the entry field at once, as a paste of it does."""
        self.page("document.getElementById('entry').value = arguments[0]", text)

    def paste(self, text, how="paste"):
        """Pastes text into the entry field where its cursor is, as the paste event that a
        paste makes (Firefox takes the data by other names), or drops it there. The page
        puts in a paste with a line end or too long for the field; the field itself, any
        other, which an event made by a script does not do."""
        self.page("probes.paste(...arguments)", text, how)

    def line_height(self):
        """The height of the transcript's lines, in pixels."""
        return self.page("return parseFloat(getComputedStyle("
                         "document.getElementById('transcript')).lineHeight)")

    def gap(self):
        """How far the transcript's end is below what it shows, in lines."""
        return self.page("return probes.gap()") / self.line_height()

    def scroll(self, to=None):
        """Scrolls the transcript to the given place, or to its end, as its user does with
        the wheel."""
        self.page("await probes.wheelTo(arguments[0])", to)
        self.settle()

    def ctrl(self, code, key, target="entry"):
        """Ctrl and the key at code's place on the keyboard, which the layout calls key, as
        the keydown event at target that the keyboard makes; whether the page kept the
        browser from acting on it."""
        return self.page("return probes.ctrl(...arguments)", code, key, target)

    def assert_ended(self, ending):
        """Checks that the page says how the program ended and offers to run again, with
        the keyboard still in the entry field, where it does nothing."""
        self.wait_for(lambda: self.page("return !document.getElementById('again').hidden"),
                      "the program to end")
        self.assertEqual(self.status(), ending)
        self.assertTrue(self.page("return document.getElementById('entry').readOnly"))
        self.assertEqual(self.active(), "entry")

    def cannot(self, what, reason):
        """Skips the check of what, which this engine cannot make, for reason: a subtest of
        its own, skipped, never a pass."""
        with self.subTest(what):
            self.skipTest(f"{self.engine}: {reason}")

    def assert_clean(self, base):
        """Checks that the page logged nothing and, over HTTP, that it asked the server for
        its own files only (it asks the same from disk, where no server sees it)."""
        try:
            self.assertEqual(self.browser.console(), [])
        except Unsupported as unsupported:
            self.cannot("the console", unsupported)
        if base.startswith("http"):
            self.assertEqual(sorted(set(self.server.asked)), sorted(
                "/" + name for name in harness.PAGE_FILES))

    def test_a_session(self):
        for where, base in self.locations():
            with self.subTest(where):
                self.server.asked.clear()
                self.open(base)
                self.type("3\n")
                self.expect("3\n" + screen(children(86) + CHILD_PROMPT))
                self.type("12\n")
                self.expect("12\n" + screen(parent(3) + PARENT_PROMPT))
                self.type("0 24\n")
                self.expect("0 24\n" + screen(children(93) + CHILD_PROMPT + parent(61)
                                             + PARENT_PROMPT))
                self.type("twenty\n")
                self.expect("twenty\n" + screen(REJECTED + PARENT_PROMPT))
                self.browser.click("end")
                self.expect(screen(END))
                self.assert_ended("heap-explorer ended with status 0.")
                self.assert_clean(base)

    def test_entries_are_text_sent_as_typed(self):
        # Markup is shown, not made; non-ASCII text reaches the program as UTF-8, and a
        # long line is answered once, all of it read, though only its start is shown.
        self.open()
        german = "dreiundzwanzig \u00fcber \u2603"
        for entry, echoed in [("<b>3</b>", "<b>3</b>"), (german, german),
                              ("9" * 100_000, "9" * ECHO_MOST + "\u2026 (90,000 more characters, "
                                              "sent but not shown)")]:
            with self.subTest(entry[:20]):
                if len(entry) > 1000:
                    self.paste(entry)
                else:
                    self.fill(entry)
                self.type("\n")
                self.expect(echoed + "\n" + screen(REJECTED + PARENT_PROMPT))
        self.assertEqual(self.page("return document.querySelectorAll('#transcript b').length"),
                         0)

    def test_a_paste_of_several_lines_is_entered_line_by_line(self):
        self.open()
        # What is typed before the paste starts its first line; the last line, unfinished,
        # stays in the field.
        self.type("1")
        self.paste("2\n twenty\r\n3\n4")
        self.expect("12\n twenty\n3\n" + screen(children(3) + CHILD_PROMPT + REJECTED
                                                + CHILD_PROMPT + parent(86) + PARENT_PROMPT))
        self.assertEqual(self.page("return document.getElementById('entry').value"), "4")
        self.type("\n")
        self.expect("4\n" + screen(children(87) + CHILD_PROMPT))
        # A rejected line does not take the lines after it with it.
        lines = ["3", "x"] + ["1", "2"] * 500
        self.paste("\n".join(lines) + "\n")
        self.expect("\n".join(lines) + "\n" + screen(
            parent(86) + PARENT_PROMPT + REJECTED + PARENT_PROMPT
            + answers(92, 79) * 500))

    def test_a_paste_or_drop_in_mid_line_enters_the_whole_line(self):
        # As Enter does: what stood after the cursor goes with the first line.
        for how in ["paste", "drop"]:
            with self.subTest(how):
                self.open()
                self.type("12")
                self.page("document.getElementById('entry').setSelectionRange(1, 1)")
                self.paste("3\n4", how)
                self.expect("132\n" + screen(REJECTED + PARENT_PROMPT))
                self.assertEqual(self.page("return document.getElementById('entry').value"),
                                 "4")

    def test_no_input_is_cut(self):
        # Lines longer than WebKit lets its field hold, pasted alone or as the unfinished
        # tail of a paste, are sent whole once Enter is pressed: every pair is answered.
        # Answering 131,072 pairs costs the same wherever the page came from: each case runs
        # from one of the places.
        cases = {
            "one long line": ([LONG_LINE], LONG_ECHO, answers(86, 86) * 131_072),
            "a long unfinished tail": (["1", LONG_LINE], "1\n" + LONG_ECHO,
                                       children(92) + CHILD_PROMPT + parent(86) + PARENT_PROMPT
                                       + answers(86, 86) * 131_071 + children(86)
                                       + CHILD_PROMPT),
        }
        for (name, (lines, echoed, output)), (where, base) in zip(cases.items(),
                                                                  self.locations()):
            with self.subTest(f"{name}, {where}"):
                self.open(base)
                self.paste("\n".join(lines))
                self.type("\n", ("Control", "d"))
                self.assert_ended("heap-explorer ended with status 0.")
                text, dropped = kept(screen(BANNER + PARENT_PROMPT) + echoed + "\n"
                                     + screen(output + END))
                self.wait_for(lambda: self.transcript() == text, "the last lines")
                self.assertEqual(self.page(
                    "return document.getElementById('dropped').textContent"),
                    f"{dropped:,} earlier lines are no longer kept.")

    def test_a_failure_while_running_is_said_plainly(self):
        # An error of the page's while the program runs, here a wait for input that fails
        # (a read that fails is the program's to report), ends the run in the page's own
        # words, with the error itself in the console; Run again runs afresh.
        self.open()
        self.page("probes.failingReads()")
        self.browser.click("stop")
        self.assert_ended("heap-explorer was stopped.")
        self.browser.click("again")
        self.assert_ended("heap-explorer failed while running; the browser's console says why.")
        # Firefox's driver gives a logged error as a handle to it, not its text.
        try:
            self.assertTrue(any("no more input" in message or message == "JSHandle@error"
                                for message in self.browser.console()))
        except Unsupported as unsupported:
            self.cannot("the console", unsupported)
        self.browser.click("again")
        self.shown = ""
        self.expect(screen(BANNER + PARENT_PROMPT))

    def test_select_all_and_delete_empties_a_long_line(self):
        # Of a line longer than the field holds, the field shows the end; selecting all that
        # it shows and deleting it empties the whole line, held part too.
        self.open()
        self.paste("3" + " " * 70_000)
        self.assertFalse(self.page("return document.getElementById('held').hidden"))
        self.type(("Control", "a"))
        self.browser.press("Delete")
        self.assertEqual(self.page("return probes.entered()"), ["", True, False])
        self.type("3\n")
        self.expect("3\n" + screen(children(86) + CHILD_PROMPT))

    def test_keeps_the_end_in_view_unless_scrolled_back(self):
        # After a paste of many lines, a long line, a resize and a zoom (the window's page
        # area as the zoom makes it), the last prompt is in view, and during a long burst
        # too; a scroll back keeps its place while output goes on, and a scroll to the end
        # follows it again. Over HTTP alone: from disk, the page lays out and scrolls the
        # same.
        self.browser.viewport(1280, 800)
        self.open(self.http())
        self.run_endless("0 24\n", feeding=False)
        self.paste("3\n" * 2000)
        self.expect("3\n" * 2000 + screen(
            (children(86) + CHILD_PROMPT + parent(86) + PARENT_PROMPT) * 1000))
        self.assertLess(self.gap(), 1)
        # Each frame of a burst is looked at once it is drawn, in a task that it
        # queues, for HELD frames, and the burst then let end.
        self.page("probes.feeding = true")
        self.paste("0 24\n")
        self.page("probes.noteGaps()")
        self.wait_for(lambda: self.page("return probes.gaps.length") >= HELD,
                      "frames of the burst")
        self.page("probes.feeding = false")
        self.wait_for(lambda: self.page("return document.getElementById('transcript')"
                                        ".getAttribute('aria-busy')") == "false",
                      "the end of the burst")
        gaps, height = self.page("return [probes.gaps, document.getElementById("
                                 "'transcript').clientHeight]")
        self.assertLess(max(gaps), height, "the burst is not in view as it is written")
        self.assertLess(self.gap(), 1)
        for width, height in [(360, 740), (640, 400), (320, 200), (1280, 800)]:
            with self.subTest(f"{width}x{height}"):
                self.browser.viewport(width, height)
                self.wait_for(lambda: self.gap() < 1, "the end in view")
        self.scroll(0)
        self.type(("Control", "d"))
        self.assert_ended("heap-explorer ended with status 0.")
        self.browser.viewport(360, 740)
        self.settle()
        self.assertEqual(self.page(
            "return document.getElementById('transcript').scrollTop"), 0)
        self.scroll()
        self.browser.viewport(1280, 800)
        self.wait_for(lambda: self.gap() < 1, "the end in view")

    def hold(self, check, until=lambda: True):
        """Runs check, a frame apart, until the page has shown HELD changes more of the
        program's output and until() is true, and once more then."""
        start = self.written()

        def checked():
            check()
            self.settle()
            return self.written() >= start + HELD and until()
        self.wait_for(checked, f"{HELD} changes more of the output")
        check()

    def run_endless(self, line, feeding=True):
        """Runs the program afresh on input that does not run out, line after line, while
        the page's probes.feeding is true: a burst of answers that goes on for as long as a
        case looks at it, on a fast machine as on a slow one."""
        self.page("probes.feeder(arguments[0]); probes.feeding = arguments[1]", line, feeding)
        self.browser.click("stop")
        self.assert_ended("heap-explorer was stopped.")
        self.browser.click("again")
        self.shown = ""
        if not feeding:
            self.expect(screen(BANNER + PARENT_PROMPT))

    def test_a_scroll_back_holds_during_a_burst(self):
        # Each way of scrolling back stops the following at once, though output goes on:
        # what is in view stays, neither moved nor dropped, and what is dropped below it is
        # said in a gap; a selection made meanwhile stays, for Ctrl-C to copy; and a scroll
        # to the end follows the output again, which drops what was held.
        box = "return probes.box()"

        def bar():
            left, right, top, bottom, width = self.page(box)
            # The thumb, at the track's end, above where a button as tall as the bar is wide
            # may stand (Chromium's): a drag from the button would move nothing.
            self.browser.drag(right - 4, bottom - width - 8, -150)

        def touch():
            left, right, top, bottom, _ = self.page(box)
            self.browser.drag((left + right) / 2, (top + bottom) / 2, 150, touch=True)

        ways = {"a wheel": lambda: self.browser.wheel("transcript", -300),
                "PageUp": lambda: (self.page("document.getElementById('transcript').focus()"),
                                   self.browser.press("PageUp")),
                "the scroll bar": bar, "a touch": touch}
        self.open()
        self.page("probes.countWrites()")
        # A burst of answers that drops lines, and goes on until the program is stopped.
        self.run_endless("0 24 " * 100 + "\n")
        for way, scroll_back in ways.items():
            with self.subTest(way):
                self.wait_for(lambda: not self.page(
                    "return document.getElementById('dropped').hidden") and self.gap() < 1,
                    "a long burst")
                try:
                    scroll_back()
                except Unsupported as unsupported:
                    self.skipTest(str(unsupported))
                # Once the scroll has moved the view (the following stopped at once, but a
                # browser may scroll a few frames later) and come to rest, the same lines at
                # the same place for two frames, they stay there while the program's output
                # goes on, and so does a selection made meanwhile.
                self.wait_for(lambda: self.gap() > 2, "the view to scroll back")
                where = self.page("return probes.viewed(true)")[2]

                def at_rest():
                    nonlocal where
                    self.settle()
                    if self.page("return probes.viewed(false)") == [True, True, where]:
                        return True
                    where = self.page("return probes.viewed(true)")[2]
                    return False

                self.wait_for(at_rest, "the scroll to end")
                # Until lines are dropped below what is held, once all above it are.
                self.hold(lambda: self.assertEqual(self.page("return probes.viewed(false)"),
                                                   [True, True, where]),
                          lambda: self.page("return document.querySelector('#transcript > .gap')"
                                            " !== null"))
                self.assertRegex(self.page(
                    "return document.querySelector('#transcript > .gap').textContent"),
                    r"^[\d,]+ lines here are no longer kept\.$")
                selected = self.page("return probes.selectViewed(40)")
                self.hold(lambda: self.assertEqual(self.page("return String(getSelection())"),
                                                   selected))
                self.assertFalse(self.ctrl("KeyC", "c", "transcript"), "Ctrl-C did not copy")
                self.page("getSelection().removeAllRanges()")
                self.page("document.getElementById('transcript').focus()")
                self.browser.press("End")
                self.wait_for(lambda: self.gap() < 1, "the end in view")
                self.wait_for(lambda: self.page(
                    "return !document.querySelector('#transcript > .gap')"), "the held dropped")
                self.assertLess(self.gap(), 1)
        self.browser.click("stop")
        self.assert_ended("heap-explorer was stopped.")

    def test_keys_and_clicks_as_at_a_terminal(self):
        # Ctrl-D and Ctrl-C by the key's place, as a Russian layout names them, from the
        # field or the transcript; never left to the browser, after the end too.
        self.open()
        self.type("7")
        self.assertTrue(self.ctrl("KeyD", "\u0432"))
        self.expect("7")
        self.assertTrue(self.ctrl("KeyD", "\u0432", "transcript"))
        self.expect(screen(children(73) + CHILD_PROMPT + END))
        self.assert_ended("heap-explorer ended with status 0.")
        self.assertTrue(self.ctrl("KeyD", "\u0432"))
        self.assertTrue(self.ctrl("KeyD", "d", "transcript"))
        self.browser.click("again")
        self.shown = ""
        self.expect(screen(BANNER + PARENT_PROMPT))
        # A click into the transcript, or keys typed there, go on to the program.
        self.browser.click("transcript")
        self.type("3\n")
        self.expect("3\n" + screen(children(86) + CHILD_PROMPT))
        self.page("document.getElementById('transcript').focus()")
        self.browser.keys("1\n")
        self.expect("1\n" + screen(parent(92) + PARENT_PROMPT))
        # With text selected in the transcript, Ctrl-C is left to the browser, to copy it.
        self.page("getSelection().selectAllChildren(document.getElementById('transcript'))")
        self.assertFalse(self.ctrl("KeyC", "c", "transcript"))
        self.page("getSelection().removeAllRanges()")
        self.assertTrue(self.page("return !document.getElementById('stop').disabled"))
        self.assertTrue(self.ctrl("KeyC", "\u0441", "transcript"))
        self.assert_ended("heap-explorer was stopped.")

    def test_ctrl_c_and_ctrl_d_by_letter_in_every_layout(self):
        # In each layout: Ctrl with a key that types another letter is left to the browser
        # and does nothing; Ctrl-D sends the line typed, then ends the input; Ctrl-C stops.
        for name, keys in LAYOUTS.items():
            with self.subTest(name):
                self.open()
                self.type("7")
                for code, key in keys["other"]:
                    self.assertFalse(self.ctrl(code, key), (code, key))
                self.assertEqual(self.page("return document.getElementById('entry').value"),
                                 "7")
                self.assertTrue(self.ctrl(*keys["d"]))
                self.expect("7")
                self.assertTrue(self.ctrl(*keys["c"], "transcript"))
                self.assert_ended("heap-explorer was stopped.")

    def test_ctrl_c_and_ctrl_d_by_letter_from_each_layouts_keyboard(self):
        # As above, from a keyboard of each layout: through the X server's keymap and the
        # browser's reading of it, which gives the places and letters of the table.
        for name, keys in LAYOUTS.items():
            with self.subTest(name):
                self.open()
                self.type("7")
                self.page("probes.notePressed()")

                def press(*pressed):
                    self.browser.keyboard(keys["xkb"], [
                        f"ctrl+{KEYSYMS.get(letter, letter)}" for _, letter in pressed])
                    self.wait_for(lambda: self.page("return probes.pressed.length") == len(pressed),
                                  "the keys")
                    self.assertEqual(self.page("return probes.pressed.splice(0)"),
                                     [list(key) for key in pressed])
                try:
                    press(*keys["other"])
                except Missing as missing:
                    self.skipTest(str(missing))
                except Unsupported as unsupported:
                    self.skipTest(str(unsupported))
                self.assertEqual(self.page("return document.getElementById('entry').value"),
                                 "7")
                press(keys["d"])
                self.expect("7")
                press(keys["c"])
                self.assert_ended("heap-explorer was stopped.")

    def test_focus_returns_to_the_field_after_send(self):
        self.open()
        self.type("3")
        self.browser.click("send")
        self.expect("3\n" + screen(children(86) + CHILD_PROMPT))
        self.assertEqual(self.active(), "entry")
        # By keyboard: Tab to Send, and Space.
        self.type("12", "\t", " ")
        self.expect("12\n" + screen(parent(3) + PARENT_PROMPT))
        self.type("5\n")
        self.expect("5\n" + screen(children(75) + CHILD_PROMPT))

    def test_ctrl_d_sends_the_line_then_ends_input(self):
        self.open()
        # What is typed before Ctrl-D is sent without a newline, as at a terminal.
        self.type("7", ("Control", "d"))
        self.expect("7")
        self.type(("Control", "d"))
        self.expect(screen(children(73) + CHILD_PROMPT + END))
        self.assert_ended("heap-explorer ended with status 0.")

    def test_ending_input_while_answering_reads_no_more(self):
        pairs = 1000
        for how in ["End input", "Ctrl-D"]:
            with self.subTest(how):
                self.open()
                self.fill("1 2 " * pairs)
                self.type("\n")
                if how == "Ctrl-D":
                    self.type(("Control", "d"))
                else:
                    self.browser.click("end")
                # Typed after the end: neither read nor shown.
                self.browser.keys("5\n")
                self.expect("1 2 " * pairs + "\n" + screen(
                    answers(92, 79) * pairs + END))
                self.assert_ended("heap-explorer ended with status 0.")

    def test_keys_after_the_end_do_not_start_it_again(self):
        self.open()
        self.type(("Control", "d"))
        self.expect(screen(END))
        self.assert_ended("heap-explorer ended with status 0.")
        self.type("5\n")
        self.settle()
        self.assertEqual(self.transcript(), self.shown)
        # Run again is a Tab away.
        self.type("\t")
        self.assertEqual(self.active(), "again")
        self.browser.keys("\n")
        self.shown = ""
        self.expect(screen(BANNER + PARENT_PROMPT))
        self.type("1\n")
        self.expect("1\n" + screen(children(92) + CHILD_PROMPT))
        # The README's picture of the page in use is of this session: written where asked,
        # and otherwise of the page as it is, its controls and what they say the same.
        # Each line once the last is answered: a line typed ahead is echoed before the answer.
        self.type("2\n")
        self.expect("2\n" + screen(parent(79) + PARENT_PROMPT))
        self.type("oops\n")
        self.expect("oops\n" + screen(REJECTED + PARENT_PROMPT))
        controls = json.dumps(json.loads(self.page("return probes.controls()")))
        if SCREENSHOT and self.engine == "Chromium":
            self.browser.viewport(720, 900)
            self.settle()
            with open(SCREENSHOT, "wb") as picture:
                picture.write(with_png_text(self.browser.screenshot(), "controls", controls))
        self.assertEqual(png_text(read(PICTURE), "controls"), controls,
                         "the README's picture shows other controls than the page's: write it "
                         "again with HEAP_EXPLORER_SCREENSHOT=$PWD/web/screenshot.png ctest "
                         "--test-dir build-wasm -R page-chromium")

    def test_ctrl_c_and_stop_stop_the_program(self):
        for how in ["Ctrl-C", "Stop"]:
            with self.subTest(how):
                self.open()
                # In the middle of a burst of answers to input that does not run out, which
                # would not end by itself.
                self.run_endless("0 24\n")
                self.wait_for(lambda: "The parent of of 61" in self.transcript(),
                              "the first answers")
                if how == "Ctrl-C":
                    self.type(("Control", "c"))
                else:
                    self.browser.click("stop")
                self.assert_ended("heap-explorer was stopped.")
                shown = self.transcript()
                self.assertTrue(shown.endswith("^C"), shown[-100:])
                self.browser.click("again")
                self.shown = ""
                self.expect(screen(BANNER + PARENT_PROMPT))

    def test_ctrl_c_copies_what_is_selected_in_the_field(self):
        self.open()
        self.type("abc")
        self.page("document.getElementById('entry').select()")
        self.type(("Control", "c"))
        self.settle()
        self.assertTrue(self.page("return !document.getElementById('stop').disabled"))
        self.type("\n")
        self.expect("abc\n" + screen(REJECTED + PARENT_PROMPT))

    def test_load_failures_are_said_plainly(self):
        # Each a copy of the page with one thing wrong, opened from disk, and what the
        # status line then says, all of it, in one line: None where the program still runs.
        faults = {
            "a missing module": ("heap-explorer.wasm.js", None,
                                 "its module, heap-explorer.wasm.js, did not load"),
            "a corrupt module": ("heap-explorer.wasm.js",
                                 'globalThis.heapExplorerModule = "AGFzbQEAAAAB/w==";\n',
                                 "its module, heap-explorer.wasm.js, is corrupt"),
            "a module not in base64": ("heap-explorer.wasm.js",
                                       'globalThis.heapExplorerModule = "\u00e9";\n',
                                       "its module, heap-explorer.wasm.js, is corrupt"),
            "a module cut short": ("heap-explorer.wasm.js",
                                   'globalThis.heapExplorerModule = "AGF',
                                   "its module, heap-explorer.wasm.js, is corrupt"),
            "an empty module": ("heap-explorer.wasm.js", "",
                                "its module, heap-explorer.wasm.js, is corrupt"),
            "the plain module": ("heap-explorer.wasm.js", "globalThis.heapExplorerModule = "
                                 f'"{plain_module()}";\n',
                                 "its module, heap-explorer.wasm.js, is not the page's own: it "
                                 "cannot wait for what is typed"),
            "a missing host": ("wasi.js", None, "its host, wasi.js, did not load"),
            "a missing text script": ("text.js", None, "its script, text.js, did not run"),
            "a missing keys script": ("keys.js", None, "its script, keys.js, did not run"),
            "a missing script": ("page.js", None, "its script, page.js, did not run"),
            "no WebAssembly": ("wasi.js", "delete globalThis.WebAssembly;\n",
                               "this browser runs no WebAssembly, or has it turned off"),
            "a CSP without WebAssembly": ("index.html", "'wasm-unsafe-eval'",
                                          "the browser refused to run its WebAssembly, as it "
                                          "does where the page's content security policy "
                                          "lacks 'wasm-unsafe-eval'"),
            "a missing style sheet": ("style.css", None, None),
        }
        for name, (file, content, reason) in faults.items():
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                shutil.copytree(WEB, folder, dirs_exist_ok=True)
                path = os.path.join(folder, file)
                if content is None:
                    os.remove(path)
                elif file == "index.html":
                    with open(path, encoding="utf-8") as page:
                        html = page.read().replace(content, "")
                    with open(path, "w", encoding="utf-8") as page:
                        page.write(html)
                else:
                    with open(path, "a" if file == "wasi.js" else "w", encoding="utf-8") as out:
                        out.write(content)
                self.browser.open("file://" + folder + "/index.html")
                if reason is None:
                    self.shown = ""
                    self.expect(screen(BANNER + PARENT_PROMPT))
                    self.assertTrue(self.status().startswith(
                        "Its style sheet, style.css, did not load. heap-explorer is running."),
                        self.status())
                    continue
                self.wait_for(lambda: "loaded" in self.status(), "the page to say why")
                self.assertEqual(self.status(), f"heap-explorer could not be loaded: {reason}.")
                self.assertTrue(self.page("return document.getElementById('again').hidden"))
                self.assertTrue(self.page("return document.getElementById('send').disabled"))

    def test_scrollback_keeps_the_last_lines(self):
        self.open()
        pairs = 3000
        self.fill("3 4 " * pairs)
        self.type("\n", ("Control", "d"))
        full = screen(BANNER + PARENT_PROMPT) + "3 4 " * pairs + "\n" + screen(
            answers(86, 87) * pairs + END)
        text, dropped = kept(full)
        self.wait_for(lambda: self.transcript() == text, "the last lines")
        self.assertGreater(dropped, 0)
        self.assertEqual(self.page("return document.getElementById('dropped').textContent"),
                         f"{dropped:,} earlier lines are no longer kept.")

    def test_every_kept_line_is_there_for_a_screen_reader(self):
        # As the browser tells assistive technology of the transcript: all of its text, in
        # view or not, after a scroll to the top too.
        self.open()
        pairs = 3000
        self.fill("3 4 " * pairs)
        self.type("\n", ("Control", "d"))
        self.assert_ended("heap-explorer ended with status 0.")
        # Once the page has laid out for good what it laid out only in view during the
        # burst, which it does a few blocks a frame.
        self.page("await heapExplorer.transcript.laidOut();")
        text = self.transcript()
        for where in ["at the end", "scrolled to the top"]:
            with self.subTest(where):
                try:
                    said = self.browser.log_text()
                except Missing as missing:
                    unavailable(str(missing))
                except Unsupported as unsupported:
                    self.skipTest(str(unsupported))
                self.assertEqual("".join(said).split("\n"), text.split("\n"))
                self.scroll(0)

    def test_only_new_output_is_announced(self):
        # With the scrollback full, what a screen reader is told of an answer or a long paste
        # is its own lines only, as the browser tells AT-SPI (where it tells it) and as
        # Chromium tells of changes to live regions: lines dropped at the top change no text
        # that a live region holds, which a screen reader would read out again.
        self.open()
        self.fill("3 4 " * 3000)
        self.type("\n")
        self.wait_for(lambda: self.transcript().endswith(screen(answers(86, 87))) and self.page(
            "return document.getElementById('transcript').getAttribute('aria-busy')") == "false"
            and not self.page("return document.getElementById('dropped').hidden"),
            "a full scrollback")
        self.settle()
        for name, entry, output in [
                ("an answer", "3\n", children(86) + CHILD_PROMPT),
                ("a long paste", "4\n3\n" * 1000,
                 (parent(87) + PARENT_PROMPT + children(86) + CHILD_PROMPT) * 1000)]:
            self.page("probes.watchAdditions()")
            self.settle()

            def answer():
                if len(entry) > 2:
                    self.paste(entry)
                else:
                    self.type(entry)
                self.wait_for(lambda: self.transcript().endswith(entry + screen(output)),
                              "the answer")
                self.settle()
            with self.subTest(name):
                told = None
                try:
                    told = self.browser.told(answer, lambda text: self.page(
                        "probes.tell(arguments[0])", text))
                except Missing as missing:
                    unavailable(str(missing))
                except Unsupported as unsupported:
                    self.cannot(f"{name}, as told through AT-SPI", unsupported)
                    answer()
                if told is not None:
                    with self.subTest(f"{name}, as told through AT-SPI"):
                        told_of(told, entry + screen(output))
                told_of([text for text in self.page("return probes.told()") if text != TOLD_MARK],
                        entry + screen(output))

    def test_memory_stays_flat_across_runs(self):
        # Each run lets go of what it made: after a hundred runs of Run again, each of a
        # thousand pairs, the page holds what it held after the first.
        line = "3 4 " * 1000
        self.open()
        self.page("await probes.runs(1, arguments[0])", line)
        try:
            first = self.browser.memory()
        except Unsupported as unsupported:
            self.skipTest(str(unsupported))
        self.page("await probes.runs(99, arguments[0])", line)
        last = self.browser.memory()
        self.assertEqual([last["listeners"], last["TextDecoder"]],
                         [first["listeners"], first["TextDecoder"]])
        # The engine's own warming up, its compiled code and what it notes to compile it,
        # comes to some 15% of the first run's heap, and then grows no more.
        self.assertLess(last["heap"], first["heap"] * 1.25, (first, last))

    def test_answers_long_pastes(self):
        # Of many lines, each cheap to show; of many lines just under what the echo shows,
        # which are looked through once each; and of one long line, which is shown in part.
        # How fast the page answers them, bench/web.py measures.
        for name, (text, last) in LONG_PASTES.items():
            with self.subTest(name):
                self.open()
                self.paste(text)
                self.browser.click("end")
                self.wait_for(lambda: self.page(
                    "return !document.getElementById('again').hidden"), "the program to end")
                self.assertTrue(self.transcript().endswith(screen(last + PARENT_PROMPT + END)))

    def test_a_paste_sent_in_pieces_is_read_as_one(self):
        # A paste longer than the page sends in a task is sent a piece at a time, between the
        # program's answers: the program reads what it reads of the whole, answering as it
        # does, and the transcript echoes all of it; a second paste, and End input, each
        # given while the first is still being sent, come after it.
        text, read = sliced_paste()
        self.open()
        self.page("probes.paste(arguments[0]); probes.paste('2\\n5\\n');"
                  "document.getElementById('end').click()", text)
        self.assert_ended("heap-explorer ended with status 0.")
        read += "12\n5\n"
        self.assertEqual(self.page("return probes.echoedAndNot()"),
                         [echoed(read), screen(harness.run(read.encode()).stdout)])

    def test_stop_while_a_paste_is_sent_drops_the_rest(self):
        # As a terminal's interrupt drops what was typed ahead: the run ends at once, and
        # nothing more of the paste is echoed or read, in that run or the next.
        text, _ = sliced_paste()
        for how, stop in [("Ctrl-C", "probes.ctrl('KeyC', 'c', 'entry')"),
                          ("Stop", "document.getElementById('stop').click()")]:
            with self.subTest(how):
                self.open()
                self.page(f"probes.paste(arguments[0]); {stop}", text)
                self.assert_ended("heap-explorer was stopped.")
                self.expect("^C")
                self.browser.click("again")
                self.shown = ""
                self.expect(screen(BANNER + PARENT_PROMPT))
                self.type("3\n")
                self.expect("3\n" + screen(children(86) + CHILD_PROMPT))

    def test_prints_the_whole_transcript_alone(self):
        # On paper: pages for all of a long transcript, where a clipped one prints on as
        # many pages as a short one, and none of the controls.
        self.open()
        try:
            short = pdf_pages(self.browser.pdf())
        except Unsupported as unsupported:
            short = None
            self.cannot("the pages printed", unsupported)
        self.paste("3\n" * 100)
        self.expect("3\n" * 100 + screen(
            (children(86) + CHILD_PROMPT + parent(86) + PARENT_PROMPT) * 50))
        if short is not None:
            self.assertGreaterEqual(pdf_pages(self.browser.pdf()), 3 * short)
        try:
            self.browser.media("print")
        except Unsupported as unsupported:
            self.cannot("the controls left off paper", unsupported)
            return
        try:
            clipped, shown = self.page("return probes.printed()")
        finally:
            self.browser.media("screen")
        self.assertFalse(clipped, "the printed transcript is cut")
        self.assertEqual(shown, [])

    def test_fits_the_window_and_shows_every_focus(self):
        for width, height in WINDOWS:
            with self.subTest(f"{width}x{height}"):
                self.browser.viewport(width, height)
                self.open()
                if self.page("return innerWidth") != width:
                    self.skipTest(f"{self.engine}'s window cannot be made that small")
                self.fill("x" * 500)
                self.type("\n")
                self.expect("x" * 500 + "\n" + screen(REJECTED + PARENT_PROMPT))
                # All of it, the status line too, in the window, but at 400% zoom, where
                # the page scrolls.
                if height >= 400:
                    self.assertLessEqual(
                        self.page("return document.documentElement.scrollHeight"), height)
                self.assert_focus_fits(["transcript", "entry", "send", "end", "stop"])
                self.browser.click("entry")
                self.type(("Control", "d"))
                self.assert_ended("heap-explorer ended with status 0.")
                self.assert_focus_fits(["entry", "again"])
                # 80 columns, where there is room for them.
                columns = self.page("return probes.columns()")
                if width >= 800:
                    self.assertGreaterEqual(columns, 80)
                    self.assertLessEqual(columns, 84)

    def assert_focus_fits(self, controls):
        """Checks that each control, given the focus, shows its ring, all of it inside the
        window, and that nothing makes the page scroll sideways. A window without the
        system's focus matches no :focus: there the ring is taken to be what style.css
        draws, 3 pixels 2 pixels out."""
        for control in controls:
            focused, ring, inside, sideways = self.page("return probes.focusRing(arguments[0])",
                                                        control)
            if focused:
                self.assertTrue(ring, f"{control} shows no focus ring")
            else:
                self.cannot(f"{control}'s ring", "the window has lost the system's focus, as "
                            "a resized window does in WebKitGTK under Xvfb")
            self.assertTrue(inside, f"{control}'s focus ring is cut by the window's edge")
            self.assertFalse(sideways, "the page scrolls sideways")

    def test_for_readers(self):
        self.open()
        page = self.page
        # What a screen reader is told: the transcript is a log, read as it grows, the field
        # is named by its label, and the status line is read when it changes.
        try:
            nodes = self.browser.accessible()
        except Unsupported as unsupported:
            self.cannot("the roles", unsupported)
        else:
            self.assertEqual([node for node in nodes
                              if node[0] in ("log", "textbox", "button", "status")],
                             [("log", "Transcript"), ("textbox", "Your entry"),
                              ("button", "Send"), ("button", "End input"), ("button", "Stop"),
                              ("status", "")])
        # A burst of answers is marked busy while it is answered, and done once it is.
        page("probes.noteBusy()")
        self.fill("1 2 " * 5000)
        self.type("\n")
        self.wait_for(lambda: self.transcript().endswith(screen(parent(79) + PARENT_PROMPT))
                      and page("return probes.busy.length") >= 2, "the answers")
        self.assertEqual(page("return probes.busy"), ["true", "false"])
        # The field is described only while part of its line is held out of it: by how much.
        described = "return probes.described()"
        self.assertEqual(page(described), [None, ""])
        self.paste("3" + " " * 70_000)
        self.assertEqual(page(described), [
            "held", f"The first {70_001 - harness.page_figures()['FIELD_MOST']:,} characters "
            "of this line are held out of the field; they are sent with it."])
        self.type("\n")
        self.assertEqual(page(described), [None, ""])

    def test_accessible_and_legible_in_each_scheme(self):
        # In the system's colour scheme, dark and light: axe finds nothing in any state (the
        # contrast of the text among it), and what is on screen, the page, the transcript and
        # its scroll bar's track, is dark in dark and light in light. Both in one case, dark
        # first: an engine started anew for each scheme starts twice, and is left in light,
        # as the cases after want it.
        if not os.path.exists(AXE):
            unavailable("needs axe-core: run npm ci in the sources' folder")
        with open(AXE, encoding="utf-8") as source:
            axe = source.read()
        states = {
            "loaded": lambda: None,
            "mid-session": lambda: (
                self.type("3\n"), self.expect("3\n" + screen(children(86) + CHILD_PROMPT)),
                self.type("x\n"), self.expect("x\n" + screen(REJECTED + CHILD_PROMPT))),
            "after a long burst": lambda: (self.paste("2\n1\n" * 5000), self.wait_for(
                lambda: self.transcript().endswith(screen(parent(79) + PARENT_PROMPT
                                                          + children(92) + CHILD_PROMPT))
                and self.page("return document.getElementById('transcript')"
                              ".getAttribute('aria-busy')") == "false", "the burst's answers")),
            "ended": lambda: (self.type(("Control", "d")), self.assert_ended(
                "heap-explorer ended with status 0.")),
        }
        for scheme, dark in [("dark", True), ("light", False)]:
            self.browser.scheme(scheme)
            self.open()
            self.page(axe)
            for state, reach in states.items():
                with self.subTest(f"{scheme}, {state}"):
                    reach()
                    violations, incomplete = self.page("return probes.axe(arguments[0])", WCAG)
                    self.assertEqual((violations, incomplete), ([], []))
            with self.subTest(f"{scheme}, on screen"):
                self.open()
                self.paste("3\n" * 100)
                self.expect("3\n" * 100 + screen(
                    (children(86) + CHILD_PROMPT + parent(86) + PARENT_PROMPT) * 50))
                places = self.page("return probes.places()")
                picture = self.browser.screenshot()
                for what, (x, y) in places.items():
                    self.assertEqual(brightness(png_pixel(picture, round(x), round(y))) < 0.5,
                                     dark, what)
        self.browser.scheme("light")


# A class of the cases for each engine, named after it.
for _name in ENGINES:
    globals()[_name] = type(_name, (Cases, unittest.TestCase), {"engine": _name})


if __name__ == "__main__":
    harness.main()
