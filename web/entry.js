// The entry line: what is typed, pasted or dropped, and sent to the program a line at a
// time, as a terminal's line editing sends it; a line too long for the field is held aside
// in part, and sent whole.
"use strict";

(function (page) {
  const { echo, echoLine, grouped, lineEnds, lineFeeds, pieceEnd, ECHO_MOST, FIELD_MOST,
    SEND_MOST } = globalThis.heapExplorerText;
  const entry = document.getElementById("entry");
  const heldNote = document.getElementById("held");
  const encoder = new TextEncoder();
  // The running program's streams.
  let input = null;
  let output = null;
  // The start of a line too long for the entry field, held out of it; the field holds the
  // rest of the line.
  let held = "";

  // The line being typed: what is held, then what is in the field.
  function line() {
    return held + entry.value;
  }

  // Puts text in as the line being typed, with the cursor at caret; whatever the field
  // cannot hold is held aside.
  function setLine(text, caret) {
    const split = Math.max(0, text.length - FIELD_MOST);
    held = text.slice(0, split);
    entry.value = text.slice(split);
    const at = Math.max(0, caret - split);
    entry.setSelectionRange(at, at);
    // The field is described by the note only while something is held.
    heldNote.hidden = held === "";
    heldNote.textContent = held === "" ? "" : `The first ${grouped(held.length)} ` +
      "characters of this line are held out of the field; they are sent with it.";
    if (held === "") {
      entry.removeAttribute("aria-describedby");
    } else {
      entry.setAttribute("aria-describedby", "held");
    }
  }

  // What is yet to be sent, in order: texts, each of pieces sent one after another, and
  // what is to be done once all before it is sent. A long text is sent SEND_MOST
  // characters at a time, each in a task of its own between the program's slices.
  const queue = [];
  // The line that what was sent so far ends in the middle of: the start of it that its
  // echo shows, its length, and its bytes, which go to the program once it is complete,
  // right after its echo.
  let start = "";
  let length = 0;
  let bytes = [];
  // Whether a task is coming to send more.
  let coming = false;
  const next = new MessageChannel();
  next.port1.onmessage = () => {
    coming = false;
    sendSome();
  };

  // Adds text, with no line end in it, to the line being sent.
  function extend(text) {
    if (length < ECHO_MOST) {
      start += text.slice(0, ECHO_MOST - length);
    }
    length += text.length;
    bytes.push(encoder.encode(text));
  }

  // Shows echoed in the transcript, after the program's output so far, as a terminal
  // echoes what is typed, and lets the program read the bytes of what it echoes.
  function sendLines(echoed) {
    output.flush();
    page.transcript.show(echoed, "entry");
    for (const sent of bytes) {
      input.send(sent);
    }
    forgetLine();
  }

  // Forgets the line being sent.
  function forgetLine() {
    start = "";
    length = 0;
    bytes = [];
  }

  // Sends piece, its line ends LF: its whole lines, and the line it ends in the middle of
  // if it is the last of its text.
  function sendPiece(piece, last) {
    const first = piece.indexOf("\n");
    if (first === -1) {
      extend(piece);
    } else {
      extend(piece.slice(0, first));
      const end = piece.lastIndexOf("\n") + 1;
      const lines = piece.slice(first, end);
      bytes.push(encoder.encode(lines));
      sendLines(echoLine(start, length) + echo(lines));
      extend(piece.slice(end));
    }
    if (last && length > 0) {
      sendLines(echoLine(start, length));
    }
  }

  // Sends as much from the queue as SEND_MOST characters, and leaves what is left to a
  // task to come.
  function sendSome() {
    for (let left = SEND_MOST; left > 0 && queue.length > 0;) {
      const text = queue[0];
      if (typeof text === "function") {
        queue.shift();
        text();
        continue;
      }
      const piece = text.pieces[0];
      const from = text.at;
      const end = pieceEnd(piece, from, left);
      left -= end - from;
      text.at = end;
      if (end === piece.length) {
        text.pieces.shift();
        text.at = 0;
      }
      if (text.pieces.length === 0) {
        queue.shift();
      }
      sendPiece(lineFeeds(piece.slice(from, end)), text.pieces.length === 0);
    }
    if (queue.length > 0) {
      later();
    }
  }

  // Has a task to come send more, once the next frame is drawn: a piece a frame, since a
  // piece's echo shows the program's output so far at once, and with no output waiting for
  // a frame, the program's slices would not wait for one either.
  function later() {
    if (!coming) {
      coming = true;
      requestAnimationFrame(() => next.port2.postMessage(null));
    }
  }

  // Sends the text of pieces to the program, after what is still to be sent: at once if
  // nothing is, and it is short.
  function send(pieces) {
    const text = { pieces: pieces.filter((piece) => piece !== ""), at: 0 };
    if (text.pieces.length === 0) {
      return;
    }
    queue.push(text);
    if (queue.length === 1 && text.pieces.reduce((sum, piece) => sum + piece.length, 0)
        <= SEND_MOST) {
      sendSome();
    } else {
      later();
    }
  }

  // Does job once all sent so far has gone to the program.
  function afterSent(job) {
    if (queue.length === 0) {
      job();
    } else {
      queue.push(job);
    }
  }

  // Drops all that is not yet sent, as a terminal's interrupt drops what was typed ahead.
  function drop() {
    queue.length = 0;
    forgetLine();
  }

  // Sends the line being typed, with a newline when it is complete.
  function sendEntry(complete) {
    const pieces = [held, entry.value, complete ? "\n" : ""];
    setLine("", 0);
    send(pieces);
  }

  // Puts pasted or dropped text in at the cursor. Each line end in it enters the line as
  // Enter does, the whole of it, what stood after the cursor included; what follows the
  // last line end stays as the line being typed.
  function insert(text) {
    const before = held + entry.value.slice(0, entry.selectionStart);
    const after = entry.value.slice(entry.selectionEnd);
    const [first, last] = lineEnds(text);
    if (first === -1) {
      setLine(before + text + after, before.length + text.length);
      return;
    }
    setLine(text.slice(last + 1), text.length - last - 1);
    send([before, text.slice(0, first), after, text.slice(first, last + 1)]);
  }

  // A paste or a drop with a line end in it, or too long for the field, is put in by the
  // page; any other is left to the field, which can undo it.
  for (const [type, data] of [["paste", "clipboardData"], ["drop", "dataTransfer"]]) {
    entry.addEventListener(type, (event) => {
      const text = event[data].getData("text/plain");
      if (entry.readOnly || text === "" || (lineEnds(text)[0] === -1
          && line().length + text.length <= FIELD_MOST)) {
        return;
      }
      event.preventDefault();
      entry.focus();
      insert(text);
    });
  }
  // Typing over, or deleting, all that the field shows, as after Select All, replaces the
  // whole line: what is held aside goes too, rather than coming back into the field.
  let replacingAll = false;
  entry.addEventListener("beforeinput", () => {
    replacingAll = held !== "" && entry.value !== "" && entry.selectionStart === 0
      && entry.selectionEnd === entry.value.length;
  });
  // Typing, or deleting, moves what the field holds to and from what is held aside.
  entry.addEventListener("input", () => {
    if (replacingAll) {
      replacingAll = false;
      setLine(entry.value, entry.selectionStart);
      return;
    }
    const length = entry.value.length;
    if (length > FIELD_MOST * 1.25 || (held !== "" && length < FIELD_MOST / 2)) {
      setLine(line(), held.length + entry.selectionStart);
    }
  });

  // Sends what is entered from now on to the program of these streams.
  function connect(toProgram, fromProgram) {
    input = toProgram;
    output = fromProgram;
  }

  page.entry = { line, setLine, sendEntry, afterSent, drop, connect };
}(globalThis.heapExplorer = globalThis.heapExplorer || {}));
