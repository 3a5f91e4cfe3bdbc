// The page's arithmetic of text, which keeps no state and touches no page: where lines
// end, where a block of the transcript ends, how much of a sent line the transcript
// echoes, where a paste's line ends are and a piece of a long text ends, and which letter
// a key pressed with Ctrl stands for. The page loads it as a script, before page.js; Node
// loads it as a module, for the text suite.
"use strict";

(function (text) {
  // The page's figures for text, which the suites read here, and the docs name.
  // How many lines the transcript keeps, as a terminal's scrollback does.
  text.SCROLLBACK = 10000;
  // The most of one sent line that the transcript shows: laying out a line of 100,000
  // characters holds the main thread for about half a second in WebKit.
  const ECHO_MOST = 10000;
  text.ECHO_MOST = ECHO_MOST;
  // The most that the entry field holds: WebKit cuts a field at 524,288 characters, and
  // lays out 65,536 of words in 130 ms, 8,192 in some 16; a field far longer than a screen
  // only slows its editing. The start of a longer line is held aside and sent with it.
  text.FIELD_MOST = 8192;
  // How many characters of a long text the page sends in one task, one a frame, between
  // the program's slices: its line ends found, its echo shown and its UTF-8 made, some 3 ms
  // of work.
  text.SEND_MOST = 1 << 17;
  // The most lines of new output that a screen reader is told of at once: the rest of a
  // long burst is in the transcript, to be read there.
  text.SAID_MOST = 50;

  // The number of line ends in line from start to end.
  text.countLines = function (line, start, end) {
    let count = 0;
    for (let at = line.indexOf("\n", start); at !== -1 && at < end;
      at = line.indexOf("\n", at + 1)) {
      count += 1;
    }
    return count;
  };

  // Where line, from start, has had count line ends; its length if it has fewer.
  text.lineStart = function (line, start, count) {
    let at = start;
    for (let seen = 0; seen < count; seen += 1) {
      const next = line.indexOf("\n", at);
      if (next === -1) {
        return line.length;
      }
      at = next + 1;
    }
    return at;
  };

  // Where a block of the transcript that can take lines more line ends, and that holds
  // chars characters of its most, ends in what is added from start: after those line ends,
  // or at the first line end once the block has come to its most of characters.
  text.blockEnd = function (added, start, lines, chars) {
    const end = text.lineStart(added, start, lines);
    const full = added.indexOf("\n", start + Math.max(0, chars));
    return full !== -1 && full + 1 < end ? full + 1 : end;
  };

  // Whether a line of sent is longer than the echo shows, looked for once through it.
  text.tooLong = function (sent) {
    for (let start = 0; ;) {
      const end = sent.indexOf("\n", start);
      if ((end === -1 ? sent.length : end) - start > ECHO_MOST) {
        return true;
      }
      if (end === -1) {
        return false;
      }
      start = end + 1;
    }
  };

  // A count, its digits grouped in threes with commas, as English writes it. Not by
  // toLocaleString, whose first call in Chromium takes some 35 ms, inside the paste handler.
  text.grouped = function (number) {
    return String(number).replace(/\B(?=(\d{3})+$)/g, ",");
  };

  // A count, grouped, then the words for one thing or for more, as English says them.
  text.counted = function (count, one, more) {
    return `${text.grouped(count)} ${count === 1 ? one : more}`;
  };

  // The echo of a line of length characters that starts with start (of ECHO_MOST or more
  // characters where it is longer): a very long line shows its start only, saying how much
  // of it is not shown.
  text.echoLine = function (start, length) {
    return length <= ECHO_MOST ? start : `${start.slice(0, ECHO_MOST)}\u2026 (` +
      `${text.grouped(length - ECHO_MOST)} more characters, sent but not shown)`;
  };

  // The text to echo for what was sent, a line at a time.
  text.echo = function (sent) {
    if (!text.tooLong(sent)) {
      return sent;
    }
    return sent.split("\n").map((part) => text.echoLine(part, part.length)).join("\n");
  };

  // Where the first and the last line end (CR, LF or CRLF) of pasted are; -1 for each where
  // it has none. Each search stops where it finds one, so that a paste ending in a line end
  // is not looked through backwards.
  text.lineEnds = function (pasted) {
    const lf = pasted.indexOf("\n");
    const cr = pasted.indexOf("\r");
    if (lf === -1 && cr === -1) {
      return [-1, -1];
    }
    const first = lf === -1 || (cr !== -1 && cr < lf) ? cr : lf;
    const last = Math.max(lf === -1 ? -1 : pasted.lastIndexOf("\n"),
      cr === -1 ? -1 : pasted.lastIndexOf("\r"));
    return [first, last];
  };

  // Where a piece of sent from start, of about most characters, ends: never between the CR
  // and LF of a line end, which would be two, nor inside a character of two UTF-16 units,
  // whose halves would each be encoded as U+FFFD.
  text.pieceEnd = function (sent, start, most) {
    const end = Math.min(sent.length, start + most);
    if (end === sent.length) {
      return end;
    }
    const last = sent.charCodeAt(end - 1);
    return (last === 13 && sent.charCodeAt(end) === 10) || (last >= 0xd800 && last < 0xdc00)
      ? end + 1 : end;
  };

  // Text with each line end, CR, LF or CRLF, as LF, as the program reads it.
  text.lineFeeds = (sent) => (sent.includes("\r") ? sent.replace(/\r\n?/g, "\n") : sent);

  // The letter of a key pressed with Ctrl, as a terminal takes it: the Latin letter that
  // the key types in its layout, and where it types none (a Russian layout's С, say), the
  // letter of its place on the keyboard; "" for a key of neither.
  text.controlLetter = function (key, code) {
    if (/^[A-Za-z]$/.test(key)) {
      return key.toLowerCase();
    }
    return /^Key[A-Z]$/.test(code) ? code.slice(3).toLowerCase() : "";
  };
}(typeof module === "object" ? module.exports : (globalThis.heapExplorerText = {})));
