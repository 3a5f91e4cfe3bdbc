// The page's arithmetic of text, web/text.js, from one table: where lines end and a block
// of the transcript ends, how much of a sent line the transcript echoes, where a paste's
// line ends are and where a piece of a long text ends, and which letter a key pressed with
// Ctrl stands for in each keyboard layout. The page suite checks the page itself with
// these.
"use strict";

const assert = require("node:assert/strict");
const test = require("node:test");
const text = require("../web/text.js");

const most = text.ECHO_MOST;
const long = "x".repeat(most + 5);
const cut = `${"x".repeat(most)}\u2026 (5 more characters, sent but not shown)`;
// Each case: the function, its arguments, and what it gives.
const CASES = [
  ["countLines", ["a\nb\nc", 0, 5], 2],
  ["countLines", ["a\nb\n", 2, 4], 1],
  ["countLines", ["a\nb\n", 0, 1], 0],
  ["countLines", ["", 0, 0], 0],
  ["lineStart", ["a\nb\nc", 0, 1], 2],
  ["lineStart", ["a\nb\nc", 2, 1], 4],
  ["lineStart", ["a\nb\nc", 0, 5], 5],
  ["lineStart", ["a\nb\nc", 0, 0], 0],
  // A block ends after the line ends it can take, or at the first line end once it has
  // come to its most of characters, and never inside a line.
  ["blockEnd", ["a\nb\nc\n", 0, 2, 100], 4],
  ["blockEnd", ["aaaa\nbbbb\ncccc\n", 0, 100, 6], 10],
  ["blockEnd", ["aaaa\nbbbb\n", 0, 100, 0], 5],
  ["blockEnd", ["aaaa", 0, 100, 0], 4],
  ["tooLong", ["x".repeat(most)], false],
  ["tooLong", ["x".repeat(most + 1)], true],
  ["tooLong", [`${"x".repeat(most)}\n`.repeat(3)], false],
  ["tooLong", [`a\n${"x".repeat(most + 1)}`], true],
  ["tooLong", [`${"x".repeat(most - 1)}\n${"x".repeat(most + 1)}\n`], true],
  ["echo", ["3\n4\n"], "3\n4\n"],
  ["echo", [long], cut],
  ["echo", [`1\n${long}\n2`], `1\n${cut}\n2`],
  ["echo", ["x".repeat(most + 1234567)],
    `${"x".repeat(most)}\u2026 (1,234,567 more characters, sent but not shown)`],
  ["echoLine", ["3 4", 3], "3 4"],
  ["echoLine", ["x".repeat(most), most + 5], cut],
  // Line ends, CR, LF and CRLF, the first and the last of a paste.
  ["lineEnds", ["3 4"], [-1, -1]],
  ["lineEnds", ["3\n4\n"], [1, 3]],
  ["lineEnds", ["3\r\n4\r\n5"], [1, 5]],
  ["lineEnds", ["3\n4\r5"], [1, 3]],
  ["lineEnds", ["3\r4\n5"], [1, 3]],
  ["lineFeeds", ["1\r\n2\r3\n\r\r\n"], "1\n2\n3\n\n\n"],
  ["lineFeeds", ["1 2\n"], "1 2\n"],
  // A piece of a long text ends where it is told, or one further, never between a CR and
  // its LF, nor between the halves of a character beyond the 16-bit range.
  ["pieceEnd", ["abcdef", 1, 3], 4],
  ["pieceEnd", ["abc", 1, 5], 3],
  ["pieceEnd", ["ab\r\ncd", 0, 3], 4],
  ["pieceEnd", ["ab\r\rcd", 0, 3], 3],
  ["pieceEnd", ["ab\r", 0, 3], 3],
  ["pieceEnd", ["a\u{1f600}b", 0, 2], 3],
  ["pieceEnd", ["\u{1f600}\u{1f600}", 0, 2], 2],
  // Counts, as English groups their digits.
  ["grouped", [0], "0"],
  ["grouped", [999], "999"],
  ["grouped", [1000], "1,000"],
  ["grouped", [514288], "514,288"],
  ["grouped", [1234567], "1,234,567"],
  ["counted", [1, "line is", "lines are"], "1 line is"],
  ["counted", [0, "line is", "lines are"], "0 lines are"],
  ["counted", [14951, "line is", "lines are"], "14,951 lines are"],
  // Ctrl with a key, by the letter it types, or by its place where it types none: US
  // English, Dvorak, Colemak, AZERTY and Russian; shifted, and keys of no letter.
  ["controlLetter", ["c", "KeyC"], "c"],
  ["controlLetter", ["d", "KeyD"], "d"],
  ["controlLetter", ["c", "KeyI"], "c"],
  ["controlLetter", ["j", "KeyC"], "j"],
  ["controlLetter", ["e", "KeyD"], "e"],
  ["controlLetter", ["d", "KeyG"], "d"],
  ["controlLetter", ["s", "KeyD"], "s"],
  ["controlLetter", ["a", "KeyQ"], "a"],
  ["controlLetter", ["\u0441", "KeyC"], "c"],
  ["controlLetter", ["\u0432", "KeyD"], "d"],
  ["controlLetter", ["C", "KeyC"], "c"],
  ["controlLetter", ["1", "Digit1"], ""],
  ["controlLetter", ["\u00e9", "Digit2"], ""],
  ["controlLetter", ["Enter", "Enter"], ""],
];

for (const [name, args, wanted] of CASES) {
  const shown = args.map((arg) => JSON.stringify(typeof arg === "string" ? arg.slice(0, 20) : arg));
  test(`${name}(${shown.join(", ")})`, () => {
    assert.deepEqual(text[name](...args), wanted);
  });
}
