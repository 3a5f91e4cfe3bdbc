#!/usr/bin/python3
"""What the WebAssembly build costs: the page in three browser engines, and the Node runner.

Builds the native program (as bench/throughput.py does, in build-release) and the WASI
module with its page (in build-wasm), then prints:

- what the page promises, in Chromium, Firefox and WebKitGTK, each the best of TRIES: for
  each long paste of the suites' (tests/fixtures.py), pasted as a user pastes (copied
  with Ctrl+C from a blank page, then Ctrl+V in the entry field) into a page whose
  scrollback is full, how long its handler ran once the engine had read the text off the
  clipboard, the longest task on the page's main thread (where the engine observes tasks),
  the longest gap between two frames and the longest a 5 ms timer had to wait while it was
  answered, beside the runner's time for the same input and the engine's read; the same
  for a paste of MIB MiB of pairs (8 unless told), until all of it is sent; how long a
  scroll back during a burst took to move the view; and, in Chromium, Lighthouse's
  performance score;
- the page in headless Chromium, served over HTTP from this machine and opened from disk:
  the time from the start of loading it to the first prompt on screen, and from Enter to
  the answer's last line, each the median of every run, beside the native program's
  start-up (the whole run of a session on empty input);
- a paste of 262,144 pairs (1 MiB of "3 ") answered in the page opened from disk, in each
  engine, from Enter to the end, beside the Node runner on the same input, in turn in
  every round, with the median ratio, and the longest task on the page's main thread
  while it answers, where the engine observes tasks;
- the Node runner: the cost of one query pair, from a long session against a short
  one, for the native program, the Node runner, Node's own WASI (node:wasi), and the
  runner on the page's module, which can wait in its reads, run in turn on the same input
  file in every round, with the runner's ratios to the others.

With --check, it measures what the page promises alone, in the build folders as they are,
prints each figure beside its promise, and fails only where the best try is more than
twice as far from it, as a real regression is and a busy machine is not.

It runs with Debian's Python, whose python3-selenium drives the engines (chromium and
chromium-driver, firefox-esr, webkit2gtk-driver with xvfb). Run it by hand from anywhere:

    bench/web.py [LOADS [PAIRS]]
    bench/web.py --check [MIB]
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(ROOT, "tests"), os.path.join(ROOT, "packaging")]
# The page suite's cases, whose long pastes this measures, are of the module it names.
os.environ.setdefault("HEAP_EXPLORER", os.path.join(ROOT, "build-wasm", "heap-explorer.wasm"))
from browser import COMMAND_TIMEOUT, ENGINES, Chromium, Missing, lighthouse, serve  # noqa: E402  (in the sources)
from pairs import write_input  # noqa: E402
import table  # noqa: E402
from harness import END, PARENT_PROMPT, wait_until  # noqa: E402
from fixtures import LONG_PASTES, PROBES, screen  # noqa: E402

NATIVE = os.path.join(ROOT, "build-release", "heap-explorer")
WASM_BUILD = os.path.dirname(os.environ["HEAP_EXPLORER"])
MODULE = os.path.join(WASM_BUILD, "heap-explorer.wasm")
PAUSABLE = os.path.join(WASM_BUILD, "heap-explorer-pausable.wasm")
WEB = os.path.join(WASM_BUILD, "web")
SEED = 20261221
# Answers timed in each load of the page.
ANSWERS = 10
# Rounds of the Node runner's comparison, each running the three in turn.
ROUNDS = 7
SHORT_PAIRS = 1000
PASTE_PAIRS = 262_144
# What it runs in the page beside the suite's probes, and before the page's own scripts.
with open(os.path.join(ROOT, "bench", "probes.js"), encoding="utf-8") as _source:
    BENCH_PROBES = _source.read()
with open(os.path.join(ROOT, "bench", "timing.js"), encoding="utf-8") as _source:
    TIMING = _source.read()
# How many MiB of pairs the check pastes, measured from Ctrl+V until all of it is sent and
# then stopped, unless told: a page that did not slice so long a paste fails the check, and
# 20 MiB would cost it a quarter more processor time.
CHECKED_MIB = 8
# How many pairs fill the page's scrollback, as a day's use does, before a paste is measured.
FULL_PAIRS = 3000
# What the page promises, each as its figure's name, its unit, its promise and whether a
# larger figure is a worse one: its handler of a paste, the program's first slice of
# answers in it included; the longest task while it answers, the longest gap between two
# frames, and the longest wait of a timer; the time from a scroll back during a burst to
# the view moving; and Lighthouse's performance score.
PROMISES = {"handler": ("paste handler", "ms", 35, True),
            "task": ("longest task", "ms", 50, True),
            "gap": ("longest frame gap", "ms", 50, True),
            "wait": ("longest timer wait", "ms", 250, True),
            "reach": ("scroll back to the view moving", "ms", 2000, True),
            "performance": ("Lighthouse performance", "", 0.9, False)}
# How many tries each case may take, the best counting: a try that keeps every promise ends
# them.
TRIES = 3


def huge_paste(mib):
    """A paste of mib MiB of pairs, as its line, how many times it is repeated, and the
    last line."""
    return "0 24\n", (mib << 20) // 5 - 1, "3\n"


def within(figures):
    """Whether each of the figures measured is within its promise."""
    for name, value in figures.items():
        _, _, promise, larger_worse = PROMISES[name]
        if value is not None and (value > promise if larger_worse else value < promise):
            return False
    return True


def page_promises(engine, page, scratch, mib):
    """What the page promises, as measured in engine, the page at page: by figure, each
    case's best try (the paste or the scroll it was measured on), up to TRIES tries until
    one keeps every promise; None where the engine cannot measure it."""
    found = {name: {} for name in PROMISES}
    reads = {}

    def keep(case, figures):
        for name, value in figures.items():
            if value is not None:
                larger_worse = PROMISES[name][3]
                old = found[name].get(case)
                found[name][case] = value if old is None else (
                    min(old, value) if larger_worse else max(old, value))

    def pasted(name, copied, answered, echo=None):
        """Times a paste of copied (copy's arguments) on a full scrollback, each try until
        one keeps every promise: answered ends the program and checks what it came to,
        where the probes note when an echo ending with echo is shown."""
        for _ in range(TRIES):
            read = copy(browser, *copied)
            open_full(browser, page)
            browser.script("benchProbes.watched.reset(arguments[0])", read)
            if echo:
                browser.script("benchProbes.watchEcho(arguments[0])", echo)
            browser.keys(("Control", "v"))
            answered()
            handler, task, gap, wait = browser.script("return benchProbes.figures()")
            figures = {"handler": handler, "task": task, "gap": gap, "wait": wait}
            keep(name, figures)
            reads[name] = read
            if within(figures):
                break

    def ended(name, last):
        """Ends the input once a paste is answered, and checks that last was its answer."""
        browser.click("end")
        wait_until(lambda: browser.script("return !document.getElementById('again').hidden"),
                   "the program to end")
        if not browser.script("return document.getElementById('transcript')"
                              ".textContent").endswith(screen(last + PARENT_PROMPT + END)):
            sys.exit(f"bench/web.py: {engine} did not answer {name}")

    def stopped():
        """Stops the program once all of a paste is sent."""
        wait_until(lambda: browser.script("return benchProbes.echoed"), "the whole paste sent")
        browser.click("stop")
        wait_until(lambda: browser.script("return document.getElementById('status')"
                                          ".textContent") == "heap-explorer was stopped.",
                   "the program to stop")

    browser = ENGINES[engine]()
    try:
        for name, (text, last) in LONG_PASTES.items():
            pasted(name, (text,), lambda: ended(name, last))
        huge = huge_paste(mib)
        pasted(f"{mib} MiB of pairs, until sent", huge, stopped, echo=huge[-1])
        for _ in range(TRIES):
            open_page(browser, page)
            browser.script("probes.paste(arguments[0])", "0 24 " * 200_000 + "\n")
            wait_until(lambda: not browser.script(
                "return document.getElementById('dropped').hidden"), "a long burst")
            browser.script("benchProbes.reach()")
            browser.wheel("transcript", -300)
            figures = {"reach": wait_until(lambda: browser.script("return benchProbes.reached"),
                                           "the view to move")}
            browser.click("stop")
            keep("a wheel during a burst", figures)
            if within(figures):
                break
    finally:
        browser.quit()
    if engine == "Chromium":
        server = serve(os.path.dirname(page.removeprefix("file://")))
        try:
            for _ in range(TRIES):
                report = lighthouse(f"http://127.0.0.1:{server.server_port}/index.html",
                                    scratch, COMMAND_TIMEOUT, ["performance"])
                figures = {"performance": report["categories"]["performance"]["score"]}
                keep("mobile", figures)
                if within(figures):
                    break
        finally:
            server.shutdown()
            server.server_close()
    return found, reads


def open_page(browser, page):
    """Opens the page in browser, with the suite's probes and the benchmark's, and waits for
    its first prompt."""
    browser.open(page)
    browser.script(PROBES)
    browser.script(BENCH_PROBES)
    wait_until(lambda: browser.script("return document.getElementById('transcript')"
                                      ".textContent.endsWith(': ')"), "the first prompt")


def open_full(browser, page):
    """Opens the page as it is after a day's use: its scrollback full, its answers done,
    and the watch of how long it keeps its user waiting set going."""
    open_page(browser, page)
    browser.script("benchProbes.enter(arguments[0])", "3 4 " * FULL_PAIRS)
    wait_until(lambda: browser.script("return benchProbes.full()"), "a full scrollback")
    browser.script("benchProbes.watch()")


def copy(browser, line, times=1, last=""):
    """Puts text, line repeated times times and then last, on the clipboard as a user does,
    for Ctrl+V to paste: copied with Ctrl+C from a field of a blank page; gives how long
    the engine takes to read it, in ms, as pasted there."""
    browser.open("about:blank")
    browser.script(BENCH_PROBES)
    browser.script("benchProbes.select(...arguments)", line, times, last)
    browser.keys(("Control", "c"))
    browser.script("benchProbes.timeRead()")
    browser.keys(("Control", "v"))
    return wait_until(lambda: browser.script("return 'read' in benchProbes && [benchProbes.read]"),
                      "the paste read")[0]


def check(mib):
    """Measures what the page promises in each engine, prints each figure beside its
    promise, the worst case's best try, with the runner's time on the pastes, and fails
    where one is more than twice as far from its promise (a score, below half of it)."""
    missed = []
    page = "file://" + os.path.join(WEB, "index.html")
    runner = []
    with tempfile.TemporaryDirectory() as scratch:
        for name, (text, _) in LONG_PASTES.items():
            path = os.path.join(scratch, "paste")
            with open(path, "w", encoding="ascii") as written:
                written.write(text)
            took = wall(["node", os.path.join(ROOT, "web", "run.js"), MODULE], path)
            runner.append(f"{name} {took * 1000:.0f} ms")
        row("runner, the long pastes", ", ".join(runner))
        for engine in ENGINES:
            try:
                found, reads = page_promises(engine, page, scratch, mib)
            except Missing as missing:
                sys.exit(f"bench/web.py: {missing}")
            row(f"{engine}, the engine's read of a paste",
                ", ".join(f"{name} {took:.0f} ms" for name, took in reads.items()))
            for figure, (label, unit, promise, larger_worse) in PROMISES.items():
                if not found[figure]:
                    continue
                case, value = (max if larger_worse else min)(found[figure].items(),
                                                             key=lambda item: item[1])
                failing = value > 2 * promise if larger_worse else value < promise / 2
                if failing:
                    missed.append(f"{engine}: {label}")
                holds = value <= promise if larger_worse else value >= promise
                row(f"{engine}, {label}", f"{value:.2f} {unit} ({case}; promised "
                    f"{'at most' if larger_worse else 'at least'} {promise} {unit}"
                    f"{'' if holds else ', not met'}{', WELL PAST IT' if failing else ''})")
    if missed:
        sys.exit("bench/web.py: well past what the page promises: " + "; ".join(missed))


def web_toolchain():
    """The toolchain file of the table's platform whose programs run under the Node runner."""
    for row in table.read():
        if row["toolchain"] != "-" and any(
                "run.js" in word for word in table.toolchain(row["toolchain"])["emulator"]):
            return os.path.join(table.TOOLCHAINS, row["toolchain"] + ".cmake")
    sys.exit("bench/web.py: no platform of packaging/platforms runs under web/run.js")


def build():
    """Builds the native program and the module with its page, quietly."""
    for folder, options in [(os.path.dirname(NATIVE), ["-DCMAKE_BUILD_TYPE=Release"]),
                            (WASM_BUILD, ["--toolchain", web_toolchain()])]:
        subprocess.run(["cmake", "-S", ROOT, "-B", folder, *options], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", folder], check=True, stdout=subprocess.DEVNULL)


def wall(command, path):
    """The wall time of one run of command on the input file, output to /dev/null."""
    with open(path, "rb") as stdin:
        start = time.perf_counter()
        subprocess.run(command, stdin=stdin, stdout=subprocess.DEVNULL, check=True)
        return time.perf_counter() - start


def page_times(page, loads):
    """The page's times to the first prompt, and from each Enter to its answer, in ms."""
    first, answers = [], []
    browser = Chromium()
    try:
        browser.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                                       {"source": TIMING})
        for _ in range(loads):
            browser.open(page)
            for answer in range(ANSWERS + 1):
                deadline = time.monotonic() + 10
                while browser.script("return timing.prompts.length") <= answer:
                    if time.monotonic() > deadline:
                        sys.exit("bench/web.py: the page did not answer")
                    time.sleep(0.005)
                if answer < ANSWERS:
                    browser.keys(f"{answer % 25}\n")
            prompts, sent = browser.script("return [timing.prompts, timing.sent]")
            first.append(prompts[0])
            answers += [prompt - enter for prompt, enter in zip(prompts[1:], sent)]
    finally:
        browser.quit()
    return first, answers


def paste_times(engine, page, rounds):
    """The page's time in engine to answer a paste of PASTE_PAIRS pairs, in s, the longest
    task while it does, in ms (None where the engine observes none), and the runner's time
    for the same input, in s, a round each."""
    pasted, longest, runner = [], [], []
    browser = ENGINES[engine]()
    try:
        with tempfile.NamedTemporaryFile() as stdin:
            stdin.write(b"3 " * PASTE_PAIRS * 2 + b"\n")
            stdin.flush()
            for _ in range(rounds):
                open_page(browser, page)
                took, task = browser.script("return benchProbes.answer(arguments[0])",
                                            "3 " * PASTE_PAIRS * 2)
                pasted.append(took / 1000)
                longest.append(task)
                runner.append(wall(["node", os.path.join(ROOT, "web", "run.js"), MODULE],
                                   stdin.name))
    finally:
        browser.quit()
    return pasted, longest, runner


def per_pair(commands, pairs):
    """Each command's cost of one pair, in microseconds, by round: a long session less a
    short one, over the pairs between them."""
    costs = {name: [] for name in commands}
    with tempfile.TemporaryDirectory() as scratch:
        long_input, short_input = (os.path.join(scratch, name) for name in ("long", "short"))
        write_input(long_input, pairs, SEED)
        write_input(short_input, SHORT_PAIRS, SEED)
        for name, command in commands.items():  # a warm-up of each
            wall(command, short_input)
        for _ in range(ROUNDS):
            for name, command in commands.items():
                spent = wall(command, long_input) - wall(command, short_input)
                costs[name].append(spent / (pairs - SHORT_PAIRS) * 1e6)
    return costs


def spread(values, unit):
    """A figure's median, with its lowest and highest values."""
    return (f"{statistics.median(values):.2f} {unit} median of {len(values)} "
            f"({min(values):.2f} to {max(values):.2f})")


def row(label, figure):
    """Prints one figure under its label, the figures in a column."""
    print(f"{label + ':':38} {figure}")


def main(arguments):
    if arguments[:1] == ["--check"]:
        check(int(arguments[1]) if len(arguments) > 1 else CHECKED_MIB)
        return
    loads = int(arguments[0]) if arguments else 20
    pairs = int(arguments[1]) if len(arguments) > 1 else 200_000
    build()
    with tempfile.NamedTemporaryFile() as empty:
        startup = [wall([NATIVE], empty.name) * 1000 for _ in range(loads)]
    server = serve(WEB)
    pages = [("over HTTP", f"http://127.0.0.1:{server.server_port}/index.html"),
             ("from disk", "file://" + os.path.join(WEB, "index.html"))]
    try:
        for where, page in pages:
            first, answers = page_times(page, loads)
            row(f"page {where}, load to first prompt", spread(first, "ms"))
            row(f"page {where}, Enter to answer", spread(answers, "ms"))
        pastes = {engine: paste_times(engine, pages[1][1], ROUNDS) for engine in ENGINES}
    except Missing as missing:
        sys.exit(f"bench/web.py: {missing}")
    finally:
        server.shutdown()
        server.server_close()
    for engine, (pasted, longest, node_times) in pastes.items():
        row(f"{engine}, a paste of {PASTE_PAIRS:,} pairs", spread(pasted, "s"))
        row("runner, the same input", spread(node_times, "s"))
        ratios = [page / node for page, node in zip(pasted, node_times)]
        row(f"{engine} / runner", f"{statistics.median(ratios):.2f} median of {ROUNDS} "
            f"rounds ({min(ratios):.2f} to {max(ratios):.2f})")
        if None not in longest:
            row(f"{engine}, longest task over 50 ms", spread(longest, "ms"))
    row("native start-up (whole run)", spread(startup, "ms"))
    runner = ["node", os.path.join(ROOT, "web", "run.js")]
    costs = per_pair({"native": [NATIVE], "runner": [*runner, MODULE],
                      "node:wasi": ["node", "--no-warnings",
                                    os.path.join(ROOT, "bench", "node-wasi.js"), MODULE],
                      "runner, page's module": [*runner, PAUSABLE]}, pairs)
    for name, values in costs.items():
        row(f"{name}, per pair", spread(values, "us"))
    for other in ("native", "node:wasi", "runner, page's module"):
        ratios = [ours / theirs for ours, theirs in zip(costs["runner"], costs[other])]
        row(f"runner / {other}", f"{statistics.median(ratios):.2f} median of {ROUNDS} rounds "
            f"({min(ratios):.2f} to {max(ratios):.2f})")


if __name__ == "__main__":
    main(sys.argv[1:])
