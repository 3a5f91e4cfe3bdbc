"""The page as tools that nobody here wrote judge it, over HTTP from this machine, in
Debian's Chromium: Lighthouse's scores, on its mobile setting, and pa11y's run of
HTML_CodeSniffer against WCAG 2 AA, before and after a session. Lighthouse's performance,
which times the page on this machine, is a figure of bench/web.py's, not a check."""

import json
import os
import shutil
import tempfile
import unittest

from browser import LIGHTHOUSE, ROOT, chromium, chromium_flags, isolated, lighthouse, serve
import harness
from harness import unavailable

WEB = os.path.join(os.path.dirname(harness.PROGRAM), "web")
PA11Y = os.path.join(ROOT, "node_modules", "pa11y", "bin", "pa11y.js")
# The least score of each of Lighthouse's categories that judge the page, not the machine's
# speed, out of 1.
SCORES = {"accessibility": 1, "best-practices": 1, "seo": 0.9}
# The audits that may fail, by category: Lighthouse reads robots.txt with a fetch from the
# page, which the page's content security policy (default-src 'none') refuses; without the
# policy the audit does not apply, and SEO scores 1.
MAY_FAIL = {"seo": {"robots-txt"}}
# How long one run of either tool may take before it is taken to hang.
RUN_TIMEOUT = harness.LONG_TIMEOUT
# A page that HTML_CodeSniffer must fault: a field that nothing labels.
UNLABELLED = """<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>A field</title></head>
<body><main><form><input type="text"></form></main></body></html>
"""


class Audits(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        reason = harness.loopback_down()
        if reason:
            raise unittest.SkipTest(reason)
        if not chromium():
            unavailable("needs Chromium (Debian's chromium)")
        if not shutil.which("node"):
            unavailable("needs Node (Debian package nodejs)")
        if not (os.path.exists(LIGHTHOUSE) and os.path.exists(PA11Y)):
            unavailable("needs Lighthouse and pa11y: run npm ci in the sources' folder")
        cls.scratch = tempfile.mkdtemp(prefix="heap-explorer-audits-")
        cls.addClassCleanup(shutil.rmtree, cls.scratch, ignore_errors=True)
        with open(os.path.join(cls.scratch, "unlabelled.html"), "w", encoding="utf-8") as page:
            page.write(UNLABELLED)
        cls.server = serve(WEB)
        cls.addClassCleanup(cls.server.server_close)
        cls.addClassCleanup(cls.server.shutdown)
        cls.fixtures = serve(cls.scratch)
        cls.addClassCleanup(cls.fixtures.server_close)
        cls.addClassCleanup(cls.fixtures.shutdown)

    def node(self, *command):
        """Runs a Node program to its end, with Chromium and its profiles in the suite's
        scratch folder; what it printed on standard output."""
        environment = dict(isolated(self.scratch), CHROME_PATH=chromium(), TMPDIR=self.scratch)
        done = harness.run_command(["node", *command], b"", timeout=RUN_TIMEOUT,
                                   env=environment)
        self.assertIn(done.returncode, (0, 2), done.stderr.decode(errors="replace"))
        return done.stdout.decode()

    def pa11y(self, url, *actions):
        """The errors that pa11y finds at url after its actions, each as its rule and the
        element's selector."""
        config = os.path.join(self.scratch, "pa11y.json")
        with open(config, "w", encoding="utf-8") as content:
            json.dump({"chromeLaunchConfig": {"executablePath": chromium(),
                                              "args": chromium_flags()},
                       "actions": list(actions)}, content)
        issues = json.loads(self.node(PA11Y, "--runner", "htmlcs", "--standard", "WCAG2AA",
                                      "--reporter", "json", "--config", config, url))
        return [(issue["code"], issue["selector"]) for issue in issues
                if issue["type"] == "error"]

    def test_lighthouse(self):
        report = lighthouse(f"http://127.0.0.1:{self.server.server_port}/index.html",
                            self.scratch, RUN_TIMEOUT, SCORES)
        for category, least in SCORES.items():
            with self.subTest(category):
                audits = report["categories"][category]["auditRefs"]
                failed = {audit["id"]: report["audits"][audit["id"]].get("displayValue", "")
                          for audit in audits if audit["weight"] > 0
                          and report["audits"][audit["id"]]["score"] not in (None, 1)}
                self.assertLessEqual(set(failed), MAY_FAIL.get(category, set()), failed)
                self.assertGreaterEqual(report["categories"][category]["score"], least, failed)

    def test_pa11y(self):
        page = f"http://127.0.0.1:{self.server.server_port}/index.html"
        states = {
            "loaded": ["wait for element #transcript div to be added"],
            "after a session": ["wait for element #transcript div to be added",
                                "set field #entry to 3", "click element #end",
                                "wait for element #again to be visible"],
        }
        for state, actions in states.items():
            with self.subTest(state):
                self.assertEqual(self.pa11y(page, *actions), [])
        # It does find what it is there to find.
        self.assertIn("WCAG2AA.Principle4.Guideline4_1.4_1_2.H91.InputText.Name",
                      [rule for rule, _ in self.pa11y(
                          f"http://127.0.0.1:{self.fixtures.server_port}/unlabelled.html")])


if __name__ == "__main__":
    harness.main()
