"""The transcript's scrollback, web/scrollback.js, as a model apart from the page, under Node,
from tables: what it keeps of what is written, in blocks, what it drops where, and what it
holds while its reader scrolls back or selects; and when it follows its output, as its
reader's scrolls say. The page suites check the page that draws it."""

import json
import os
import unittest

import harness
from harness import needs, output

SCROLLBACK = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "web",
                          "scrollback.js")
# Each case of the model, one that keeps 5 lines in blocks of 2 (or fewer where they come to
# 10 characters): what is done to it, in order, each ["write", text, kind] or ["hold",
# first, last] (the blocks held, by their places in what it keeps, or none), then what it
# keeps: how many lines it dropped above, and each block's text (an entry's between < and
# >), or a gap's count as "[gap N]". The last block holds the line not finished yet.


def lines(first, last):
    """The lines first to last, each its number."""
    return "".join(f"{number}\n" for number in range(first, last + 1))


MODEL = [
    ("a line, unfinished", [["write", "abc"]], (0, ["abc"])),
    ("blocks of two lines", [["write", "1\n2\n3\n"]], (0, ["1\n2\n", "3\n"])),
    ("a line finished later", [["write", "1"], ["write", "2\n3"]], (0, ["12\n3"])),
    ("a block of its most of characters",
     [["write", "123456789012\nab\n"]], (0, ["123456789012\n", "ab\n"])),
    ("one write of more than it keeps: only its end, the rest said dropped",
     [["write", lines(1, 7)]], (2, ["3\n4\n", "5\n6\n", "7\n"])),
    ("the oldest line cut from its block",
     [["write", lines(1, 4)], ["write", lines(5, 6)]], (1, ["2\n", "3\n4\n", "5\n6\n", ""])),
    ("whole blocks dropped, then a line of the next",
     [["write", lines(1, 4)], ["write", lines(5, 9)]], (4, ["5\n6\n", "7\n8\n", "9\n"])),
    ("an entry beside the output", [["write", "1\n"], ["write", "2\n", "entry"]],
     (0, ["1\n<2\n>", ""])),
    # The reader holds the first two blocks: they stay, and what is dropped after them is
    # said in a gap, which grows; let go, they go too, and the gap with them.
    ("what is held stays, and a gap after it says what went",
     [["write", lines(1, 4)], ["hold", 0, 1], ["write", lines(5, 14)]],
     (0, ["1\n2\n", "3\n4\n", "[gap 5]", "10\n11\n", "12\n13\n", "14\n"])),
    ("the gap grows while they are held",
     [["write", lines(1, 4)], ["hold", 0, 1], ["write", lines(5, 14)],
      ["write", lines(15, 18)]],
     (0, ["1\n2\n", "3\n4\n", "[gap 9]", "14\n15\n", "16\n17\n", "18\n"])),
    ("let go, what was held goes, and so does its gap",
     [["write", lines(1, 4)], ["hold", 0, 1], ["write", lines(5, 14)], ["hold", None, None],
      ["write", "15\n"]], (10, ["11\n", "12\n13\n", "14\n15\n", ""])),
    ("a held block in the middle: what went before it, and a gap after",
     [["write", lines(1, 4)], ["hold", 1, 1], ["write", lines(5, 8)], ["write", lines(9, 12)]],
     (2, ["3\n4\n", "[gap 3]", "8\n", "9\n10\n", "11\n12\n", ""])),
]
# Each case of the reader: what it does, in order, each [event, argument...] of the
# reader's own (scrolled distance atEnd, pressed onScrollBar, released atEnd, moved up
# atEnd, ended atEnd, follow), then whether the transcript follows its output, and whether
# what is above the view is held.
READER = [
    ("at first, it follows", [], (True, False)),
    ("a wheel up stops the following at once", [["scrolled", -100, False]], (False, True)),
    ("the scroll done, what is above the view may go",
     [["scrolled", -100, False], ["moved", True, False], ["ended", False]], (False, False)),
    ("a scroll down to the end follows again", [["scrolled", -100, False], ["ended", False],
                                                ["scrolled", 500, True], ["ended", True]],
     (True, False)),
    ("a scroll up that the output shows at the end first does not follow",
     [["scrolled", -100, False], ["moved", False, True]], (False, True)),
    ("nor does one that it shows once the scroll up was taken as done",
     [["scrolled", -100, False], ["ended", True], ["moved", False, True]], (False, False)),
    ("a press on the scroll bar stops the following", [["pressed", True]], (False, True)),
    ("a press on the text does not", [["pressed", False]], (True, True)),
    ("a drag up under a pointer held, where the bar lies over the text",
     [["pressed", False], ["moved", True, False]], (False, True)),
    ("let go at the end, it follows", [["pressed", True], ["released", True]], (True, False)),
    ("let go elsewhere, it does not", [["pressed", True], ["released", False]], (False, False)),
    ("typing follows again", [["scrolled", -100, False], ["ended", False], ["follow"]],
     (True, False)),
]


class Scrollback(unittest.TestCase):
    def run_cases(self, script, cases):
        """What the script makes of each case, as JSON, under Node."""
        return json.loads(output("node", "-e", script, os.path.abspath(SCROLLBACK),
                                 input=json.dumps([steps for _, steps, _ in cases])))

    @needs("node", "nodejs")
    def test_every_case_of_the_model(self):
        kept = self.run_cases("""
            const { create } = require(process.argv[1]);
            const cases = JSON.parse(require("fs").readFileSync(0, "utf8"));
            console.log(JSON.stringify(cases.map((steps) => {
                const model = create({ keep: 5, blockLines: 2, blockChars: 10 });
                for (const [what, ...args] of steps) {
                    if (what === "write") {
                        model.write(...args);
                    } else {
                        const blocks = model.state().blocks;
                        model.hold(...args.map((at) => at === null ? null : blocks[at].id));
                    }
                }
                const { dropped, blocks } = model.state();
                return [dropped, blocks.map((block) => block.gap === null
                    ? block.parts.map(([part, kind]) => kind ? `<${part}>` : part).join("")
                    : `[gap ${block.gap}]`)];
            })));""", MODEL)
        for (name, _, (dropped, blocks)), (got_dropped, got_blocks) in zip(MODEL, kept):
            with self.subTest(name):
                self.assertEqual((got_dropped, got_blocks), (dropped, blocks))

    @needs("node", "nodejs")
    def test_the_changes_draw_what_it_keeps(self):
        # A page that draws each change, in order, as transcript.js does, shows what the
        # model keeps, of every case.
        drawn = self.run_cases("""
            const { create } = require(process.argv[1]);
            const cases = JSON.parse(require("fs").readFileSync(0, "utf8"));
            console.log(JSON.stringify(cases.filter((steps) => steps.length).map((steps) => {
                const model = create({ keep: 5, blockLines: 2, blockChars: 10 });
                let page = [];
                let dropped = 0;
                const draw = (changes) => {
                    for (const change of changes) {
                        const at = page.findIndex(([id]) => id === change.id);
                        if (change.type === "add") {
                            const after = page.findIndex(([id]) => id === change.after);
                            page.splice(after + 1, 0, [change.id, change.gap === null ? ""
                                : "[gap 0]"]);
                        } else if (change.type === "append") {
                            page[at][1] += change.kind ? `<${change.text}>` : change.text;
                        } else if (change.type === "remove") {
                            page.splice(at, 1);
                        } else if (change.type === "cut") {
                            page[at][1] = change.parts.map(([part, kind]) => kind ? `<${part}>`
                                : part).join("");
                        } else if (change.type === "gap") {
                            page[at][1] = `[gap ${change.count}]`;
                        } else {
                            dropped = change.count;
                        }
                    }
                };
                draw(model.take());
                for (const [what, ...args] of steps) {
                    if (what === "write") {
                        draw(model.write(...args));
                    } else {
                        const blocks = model.state().blocks;
                        model.hold(...args.map((at) => at === null ? null : blocks[at].id));
                    }
                }
                return [dropped, page.map(([, shown]) => shown)];
            })));""", MODEL)
        for (name, _, wanted), got in zip([case for case in MODEL if case[1]], drawn):
            with self.subTest(name):
                self.assertEqual(tuple(got), (wanted[0], wanted[1]))

    @needs("node", "nodejs")
    def test_every_case_of_the_reader(self):
        said = self.run_cases("""
            const { reader } = require(process.argv[1]);
            const cases = JSON.parse(require("fs").readFileSync(0, "utf8"));
            console.log(JSON.stringify(cases.map((steps) => {
                const state = reader();
                for (const [what, ...args] of steps) {
                    state[what](...args);
                }
                return [state.following, state.holdingAbove()];
            })));""", READER)
        for (name, _, wanted), got in zip(READER, said):
            with self.subTest(name):
                self.assertEqual(tuple(got), wanted)


if __name__ == "__main__":
    harness.main()
