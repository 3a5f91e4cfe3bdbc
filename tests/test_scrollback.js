// The transcript's scrollback, web/scrollback.js, as a model apart from the page, from
// tables: what it keeps of what is written, in blocks, what it drops where, and what it
// holds while its reader scrolls back or selects; and when it follows its output, as its
// reader's scrolls say. The page suites check the page that draws it.
"use strict";

const assert = require("node:assert/strict");
const test = require("node:test");
const { create, reader } = require("../web/scrollback.js");

// The lines first to last, each its number.
function lines(first, last) {
  let written = "";
  for (let number = first; number <= last; number += 1) {
    written += `${number}\n`;
  }
  return written;
}

// Each case of the model, one that keeps 5 lines in blocks of 2 (or fewer where they come to
// 10 characters): what is done to it, in order, each ["write", text, kind] or ["hold",
// first, last] (the blocks held, by their places in what it keeps, or none), then what it
// keeps: how many lines it dropped above, and each block's text (an entry's between < and
// >), or a gap's count as "[gap N]". The last block holds the line not finished yet.
const MODEL = [
  ["a line, unfinished", [["write", "abc"]], [0, ["abc"]]],
  ["blocks of two lines", [["write", "1\n2\n3\n"]], [0, ["1\n2\n", "3\n"]]],
  ["a line finished later", [["write", "1"], ["write", "2\n3"]], [0, ["12\n3"]]],
  ["a block of its most of characters",
    [["write", "123456789012\nab\n"]], [0, ["123456789012\n", "ab\n"]]],
  ["one write of more than it keeps: only its end, the rest said dropped",
    [["write", lines(1, 7)]], [2, ["3\n4\n", "5\n6\n", "7\n"]]],
  ["the oldest line cut from its block",
    [["write", lines(1, 4)], ["write", lines(5, 6)]], [1, ["2\n", "3\n4\n", "5\n6\n", ""]]],
  ["whole blocks dropped, then a line of the next",
    [["write", lines(1, 4)], ["write", lines(5, 9)]], [4, ["5\n6\n", "7\n8\n", "9\n"]]],
  ["an entry beside the output", [["write", "1\n"], ["write", "2\n", "entry"]],
    [0, ["1\n<2\n>", ""]]],
  // The reader holds the first two blocks: they stay, and what is dropped after them is
  // said in a gap, which grows; let go, they go too, and the gap with them.
  ["what is held stays, and a gap after it says what went",
    [["write", lines(1, 4)], ["hold", 0, 1], ["write", lines(5, 14)]],
    [0, ["1\n2\n", "3\n4\n", "[gap 5]", "10\n11\n", "12\n13\n", "14\n"]]],
  ["the gap grows while they are held",
    [["write", lines(1, 4)], ["hold", 0, 1], ["write", lines(5, 14)],
      ["write", lines(15, 18)]],
    [0, ["1\n2\n", "3\n4\n", "[gap 9]", "14\n15\n", "16\n17\n", "18\n"]]],
  ["let go, what was held goes, and so does its gap",
    [["write", lines(1, 4)], ["hold", 0, 1], ["write", lines(5, 14)], ["hold", null, null],
      ["write", "15\n"]], [10, ["11\n", "12\n13\n", "14\n15\n", ""]]],
  ["a held block in the middle: what went before it, and a gap after",
    [["write", lines(1, 4)], ["hold", 1, 1], ["write", lines(5, 8)], ["write", lines(9, 12)]],
    [2, ["3\n4\n", "[gap 3]", "8\n", "9\n10\n", "11\n12\n", ""]]],
];

// Each case of the reader: what it does, in order, each [event, argument...] of the
// reader's own (scrolled distance atEnd, pressed onScrollBar, released atEnd, moved up
// atEnd, ended atEnd, follow), then whether the transcript follows its output, and whether
// what is above the view is held.
const READER = [
  ["at first, it follows", [], [true, false]],
  ["a wheel up stops the following at once", [["scrolled", -100, false]], [false, true]],
  ["the scroll done, what is above the view may go",
    [["scrolled", -100, false], ["moved", true, false], ["ended", false]], [false, false]],
  ["a scroll down to the end follows again", [["scrolled", -100, false], ["ended", false],
    ["scrolled", 500, true], ["ended", true]], [true, false]],
  ["a scroll up that the output shows at the end first does not follow",
    [["scrolled", -100, false], ["moved", false, true]], [false, true]],
  ["nor does one that it shows once the scroll up was taken as done",
    [["scrolled", -100, false], ["ended", true], ["moved", false, true]], [false, false]],
  ["a press on the scroll bar stops the following", [["pressed", true]], [false, true]],
  ["a press on the text does not", [["pressed", false]], [true, true]],
  ["a drag up under a pointer held, where the bar lies over the text",
    [["pressed", false], ["moved", true, false]], [false, true]],
  ["let go at the end, it follows", [["pressed", true], ["released", true]], [true, false]],
  ["let go elsewhere, it does not", [["pressed", true], ["released", false]], [false, false]],
  ["typing follows again", [["scrolled", -100, false], ["ended", false], ["follow"]],
    [true, false]],
];

// What a block of the model holds, as the tables write it.
function shown(block) {
  if (block.gap !== null) {
    return `[gap ${block.gap}]`;
  }
  return block.parts.map(([part, kind]) => (kind ? `<${part}>` : part)).join("");
}

for (const [name, steps, wanted] of MODEL) {
  test(`the model: ${name}`, () => {
    const model = create({ keep: 5, blockLines: 2, blockChars: 10 });
    for (const [what, ...args] of steps) {
      if (what === "write") {
        model.write(...args);
      } else {
        const { blocks } = model.state();
        model.hold(...args.map((at) => (at === null ? null : blocks[at].id)));
      }
    }
    const { dropped, blocks } = model.state();
    assert.deepEqual([dropped, blocks.map(shown)], wanted);
  });
}

for (const [name, steps, wanted] of READER) {
  test(`the reader: ${name}`, () => {
    const state = reader();
    for (const [what, ...args] of steps) {
      state[what](...args);
    }
    assert.deepEqual([state.following, state.holdingAbove()], wanted);
  });
}
