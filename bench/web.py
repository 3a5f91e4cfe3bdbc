#!/usr/bin/python3
"""What the WebAssembly build costs: the page in headless Chromium, and the Node runner.

Builds the native program (as bench/throughput.py does, in build-release) and the WASI
module with its page (in build-wasm), then prints:

- the page, served over HTTP from this machine and opened from disk: the time from the
  start of loading it to the first prompt on screen, and from Enter to the answer's last
  line, each the median of every run, beside the native program's start-up (the whole
  run of a session on empty input);
- a paste of 262,144 pairs (1 MiB of "3 ") answered in the page opened from disk, from
  Enter to the end, beside the Node runner on the same input, in turn in every round,
  with the median ratio, and the longest task on the page's main thread while it answers;
- the Node runner: the cost of one query pair, from a long session against a short
  one, for the native program, the Node runner, Node's own WASI (node:wasi), and the
  runner on the page's module, which can wait in its reads, run in turn on the same input
  file in every round, with the runner's ratios to the others.

It runs with Debian's Python, whose python3-selenium drives Chromium (chromium and
chromium-driver). Run it by hand from anywhere:

    bench/web.py [LOADS [PAIRS]]
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(ROOT, "tests"), os.path.join(ROOT, "packaging")]
from browser import Chromium, Missing, serve  # noqa: E402  (found in the sources)
from pairs import write_input  # noqa: E402
import table  # noqa: E402

NATIVE = os.path.join(ROOT, "build-release", "heap-explorer")
WASM_BUILD = os.path.join(ROOT, "build-wasm")
MODULE = os.path.join(WASM_BUILD, "heap-explorer.wasm")
PAUSABLE = os.path.join(WASM_BUILD, "heap-explorer-pausable.wasm")
WEB = os.path.join(WASM_BUILD, "web")
SEED = 20261221
# Answers timed in each load of the page.
ANSWERS = 10
# Rounds of the Node runner's comparison, each running the three in turn.
ROUNDS = 7
SHORT_PAIRS = 1000
NODE_WASI = """
const fs = require("fs");
const { WASI } = require("wasi");
const wasi = new WASI({ version: "preview1" });
WebAssembly.instantiate(fs.readFileSync(process.argv[1]),
                        { wasi_snapshot_preview1: wasi.wasiImport })
  .then(({ instance }) => process.exit(wasi.start(instance)));
"""
PASTE_PAIRS = 262_144
# Pastes its argument in the page once it has started, ends the input, and gives the time
# from the paste to the end, and the longest task that ran once the paste was shown.
PASTE = """
while (!document.getElementById("transcript").textContent.endsWith(": ")) {
  await new Promise((resolve) => setTimeout(resolve, 10));
}
const entry = document.getElementById("entry");
const data = new DataTransfer();
data.setData("text/plain", arguments[0] + "\\n");
let longest = 0;
let answering = Infinity;
new PerformanceObserver((list) => {
  for (const task of list.getEntries()) {
    if (task.startTime >= answering) {
      longest = Math.max(longest, task.duration);
    }
  }
}).observe({ entryTypes: ["longtask"] });
const start = performance.now();
entry.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, cancelable: true }));
await new Promise((resolve) => setTimeout(resolve));
answering = performance.now();
document.getElementById("end").click();
while (document.getElementById("again").hidden) {
  await new Promise((resolve) => setTimeout(resolve, 20));
}
return [performance.now() - start, longest];
"""
# Notes, in the page, when the transcript first ends with a prompt, and when each
# entry was sent: the times are the page's own, from the start of its loading.
TIMING = """
window.timing = { prompts: [], sent: [] };
addEventListener("submit", () => timing.sent.push(performance.now()), true);
addEventListener("DOMContentLoaded", () => {
  const transcript = document.getElementById("transcript");
  new MutationObserver(() => {
    if (transcript.textContent.endsWith(": ")) {
      timing.prompts.push(performance.now());
    }
  }).observe(transcript, { childList: true, characterData: true, subtree: true });
});
"""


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


def paste_times(page, rounds):
    """The page's time to answer a paste of PASTE_PAIRS pairs, in s, the longest task while
    it does, in ms, and the runner's time for the same input, in s, a round each."""
    pasted, longest, runner = [], [], []
    browser = Chromium()
    try:
        with tempfile.NamedTemporaryFile() as stdin:
            stdin.write(b"3 " * PASTE_PAIRS * 2 + b"\n")
            stdin.flush()
            for _ in range(rounds):
                browser.open(page)
                took, task = browser.script(PASTE, "3 " * PASTE_PAIRS * 2)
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
        pasted, longest, node_times = paste_times(pages[1][1], ROUNDS)
    except Missing as missing:
        sys.exit(f"bench/web.py: {missing}")
    finally:
        server.shutdown()
        server.server_close()
    row(f"page, a paste of {PASTE_PAIRS:,} pairs", spread(pasted, "s"))
    row("runner, the same input", spread(node_times, "s"))
    ratios = [page / node for page, node in zip(pasted, node_times)]
    row("page / runner", f"{statistics.median(ratios):.2f} median of {ROUNDS} rounds "
        f"({min(ratios):.2f} to {max(ratios):.2f})")
    row("page, longest task over 50 ms", spread(longest, "ms"))
    row("native start-up (whole run)", spread(startup, "ms"))
    runner = ["node", os.path.join(ROOT, "web", "run.js")]
    costs = per_pair({"native": [NATIVE], "runner": [*runner, MODULE],
                      "node:wasi": ["node", "--no-warnings", "-e", NODE_WASI, MODULE],
                      "runner, page's module": [*runner, PAUSABLE]}, pairs)
    for name, values in costs.items():
        row(f"{name}, per pair", spread(values, "us"))
    for other in ("native", "node:wasi", "runner, page's module"):
        ratios = [ours / theirs for ours, theirs in zip(costs["runner"], costs[other])]
        row(f"runner / {other}", f"{statistics.median(ratios):.2f} median of {ROUNDS} rounds "
            f"({min(ratios):.2f} to {max(ratios):.2f})")


if __name__ == "__main__":
    main(sys.argv[1:])
