// The entry line: what is typed, pasted or dropped, and sent to the program a line at a
// time, as a terminal's line editing sends it; a line too long for the field is held aside
// in part, and sent whole.
"use strict";

(function (page) {
  const { echo, grouped, FIELD_MOST } = globalThis.heapExplorerText;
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

  // Sends text to the program, echoed in the transcript as a terminal echoes what is typed.
  function send(text) {
    output.flush();
    page.transcript.show(echo(text), "entry");
    input.send(encoder.encode(text));
  }

  // Sends the line being typed, with a newline when it is complete.
  function sendEntry(complete) {
    const text = line() + (complete ? "\n" : "");
    setLine("", 0);
    send(text);
  }

  // Puts pasted or dropped text in at the cursor. Each line end in it enters the line as
  // Enter does, the whole of it, what stood after the cursor included; what follows the
  // last line end stays as the line being typed.
  function insert(text) {
    const before = held + entry.value.slice(0, entry.selectionStart);
    const after = entry.value.slice(entry.selectionEnd);
    const lines = text.replace(/\r\n?/g, "\n");
    const first = lines.indexOf("\n");
    if (first === -1) {
      setLine(before + lines + after, before.length + lines.length);
      return;
    }
    const last = lines.lastIndexOf("\n");
    setLine(lines.slice(last + 1), lines.length - last - 1);
    send(before + lines.slice(0, first) + after + lines.slice(first, last + 1));
  }

  // A paste or a drop with a line end in it, or too long for the field, is put in by the
  // page; any other is left to the field, which can undo it.
  for (const [type, data] of [["paste", "clipboardData"], ["drop", "dataTransfer"]]) {
    entry.addEventListener(type, (event) => {
      const text = event[data].getData("text/plain");
      if (entry.readOnly || text === "" || (!/[\r\n]/.test(text)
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

  page.entry = { line, setLine, sendEntry, connect };
}(globalThis.heapExplorer = globalThis.heapExplorer || {}));
