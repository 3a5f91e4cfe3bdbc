// Runs heap-explorer in the page as a terminal would: its output is shown as it is
// written, each entry is echoed where it was typed, Enter sends the line, Ctrl-D ends the
// input and Ctrl-C stops the program. The transcript keeps the most recent lines, as a
// terminal's scrollback does.
"use strict";

(function () {
  if (typeof globalThis.heapExplorerText !== "object") {
    document.getElementById("status").textContent =
      "heap-explorer could not be loaded: its script, text.js, did not run.";
    globalThis.heapExplorerPage = true;
    return;
  }
  const { countLines, lineStart, blockEnd, echo, controlLetter } = globalThis.heapExplorerText;
  const transcript = document.getElementById("transcript");
  const dropped = document.getElementById("dropped");
  const form = document.getElementById("entry-form");
  const entry = document.getElementById("entry");
  const sendButton = document.getElementById("send");
  const endButton = document.getElementById("end");
  const stopButton = document.getElementById("stop");
  const again = document.getElementById("again");
  const status = document.getElementById("status");
  const heldNote = document.getElementById("held");
  const encoder = new TextEncoder();
  // How long the program may run on input sent ahead before the page answers its user.
  const SLICE_MS = 8;
  // How many lines the transcript keeps.
  const SCROLLBACK = 10000;
  // How long after a wheel, a touch or a key a scroll is taken to be its user's, in ms:
  // a smooth scroll by the wheel takes about a quarter of a second.
  const USER_SCROLL_MS = 500;
  // How much of the program's output may wait for the next frame to be shown.
  const UNSHOWN_MOST = 1 << 20;
  // The most that the entry field holds: WebKit cuts a field at 524,288 characters, and a
  // field far longer than a screen only slows its editing. The start of a longer line is
  // held aside and sent with it.
  const FIELD_MOST = 65536;

  // The transcript is kept in blocks of lines, each of BLOCK_LINES lines but the last, or
  // fewer where they come to BLOCK_CHARS characters, which the browser lays out only while
  // they are in view (style.css): the last two, which are always in view, never hold much
  // to lay out, even where the lines are long. Each block knows how many finished lines
  // and characters it holds. The last block holds the line not finished yet.
  const BLOCK_LINES = 100;
  const BLOCK_CHARS = 16384;
  let blocks = [];
  let finishedLines = 0;
  let droppedLines = 0;
  let lineHeight = 0;
  // Whether the transcript keeps its end in view, as it does until its user scrolls back;
  // when its user last did what scrolls it (a wheel, a touch, a key), and whether they hold
  // a pointer down on it, as on its scroll bar.
  let following = true;
  let userScrolled = -Infinity;
  let pointerHeld = false;
  // Blocks are laid out, and so take their true height, only once they come into view;
  // whatever changes a height keeps the end in view.
  const resized = new ResizeObserver(() => follow());
  resized.observe(transcript);

  // Empties the transcript, and forgets what it dropped.
  function clear() {
    empty();
    droppedLines = 0;
    dropped.hidden = true;
    following = true;
  }

  // Empties the transcript of its lines.
  function empty() {
    for (const { element } of blocks) {
      resized.unobserve(element);
    }
    blocks = [];
    transcript.replaceChildren();
    newBlock();
    finishedLines = 0;
  }

  // Starts a new block at the end of the transcript.
  function newBlock() {
    const element = transcript.appendChild(document.createElement("div"));
    resized.observe(element);
    blocks.push({ element, lines: 0, chars: 0 });
  }

  // Scrolls the transcript to its end, unless its user has scrolled back.
  function follow() {
    if (following) {
      transcript.scrollTop = transcript.scrollHeight;
    }
  }

  // A scroll that its user makes stops the following, unless it reaches the end; a scroll
  // to the end, however made, follows the output again. Other scrolls come from the end
  // moving, as lines are dropped or laid out, and change nothing.
  for (const type of ["wheel", "touchmove", "keydown"]) {
    transcript.addEventListener(type, () => {
      userScrolled = performance.now();
    }, { passive: true });
  }
  transcript.addEventListener("pointerdown", () => {
    pointerHeld = true;
  });
  for (const type of ["pointerup", "pointercancel"]) {
    addEventListener(type, () => {
      pointerHeld = false;
    });
  }
  transcript.addEventListener("scroll", () => {
    lineHeight = lineHeight || parseFloat(getComputedStyle(transcript).lineHeight);
    if (transcript.scrollHeight - transcript.scrollTop - transcript.clientHeight
        < 2 * lineHeight) {
      following = true;
    } else if (pointerHeld || performance.now() - userScrolled < USER_SCROLL_MS) {
      following = false;
    }
  });

  // Adds text to the end of the transcript, as an entry when it was typed, and keeps its
  // end in view unless its user has scrolled back; an entry brings the end back into view,
  // as typing at a terminal does.
  function show(text, className) {
    if (text === "") {
      return;
    }
    // Lines that would not be kept are not shown at all.
    let start = 0;
    const ends = countLines(text, 0, text.length);
    if (ends > SCROLLBACK) {
      start = lineStart(text, 0, ends - SCROLLBACK);
      droppedLines += ends - SCROLLBACK + finishedLines;
      empty();
    }
    while (start < text.length) {
      const block = blocks[blocks.length - 1];
      const end = blockEnd(text, start, BLOCK_LINES - block.lines, BLOCK_CHARS - block.chars);
      append(block.element, text.slice(start, end), className);
      const lines = countLines(text, start, end);
      block.lines += lines;
      block.chars += end - start;
      finishedLines += lines;
      if (block.lines === BLOCK_LINES || (block.chars >= BLOCK_CHARS && text[end - 1] === "\n")) {
        newBlock();
      }
      start = end;
    }
    if (finishedLines > SCROLLBACK) {
      dropLines(finishedLines - SCROLLBACK);
    }
    if (droppedLines > 0) {
      dropped.hidden = false;
      dropped.textContent = `${droppedLines.toLocaleString("en")} earlier ` +
        `${droppedLines === 1 ? "line is" : "lines are"} no longer kept.`;
    }
    if (className) {
      following = true;
    }
    follow();
  }

  // Drops the count oldest finished lines.
  function dropLines(count) {
    let left = count;
    while (left > 0 && blocks[0].lines <= left) {
      left -= blocks[0].lines;
      const { element } = blocks.shift();
      resized.unobserve(element);
      element.remove();
    }
    // The oldest block keeps its later lines only.
    blocks[0].lines -= left;
    for (const node of [...blocks[0].element.childNodes]) {
      if (left === 0) {
        break;
      }
      const text = node.textContent;
      const lines = countLines(text, 0, text.length);
      if (lines < left) {
        left -= lines;
        node.remove();
      } else {
        node.textContent = text.slice(lineStart(text, 0, left));
        left = 0;
      }
    }
    finishedLines -= count;
    droppedLines += count;
  }

  // Adds text to a block of the transcript, in a span of the given class when there is one.
  function append(element, text, className) {
    if (text === "") {
      return;
    }
    if (className) {
      const span = document.createElement("span");
      span.className = className;
      span.textContent = text;
      element.append(span);
    } else {
      element.append(text);
    }
  }

  // A stream that shows what the program writes, decoded from UTF-8, at the next frame or
  // once much of it has gathered.
  function screen() {
    const decoder = new TextDecoder();
    let unshown = new Uint8Array(4096);
    let length = 0;
    let frame = 0;
    const flush = () => {
      cancelAnimationFrame(frame);
      frame = 0;
      const text = decoder.decode(unshown.subarray(0, length), { stream: true });
      length = 0;
      show(text);
    };
    return {
      terminal: true,
      write(bytes, offset, size) {
        if (length + size > unshown.length) {
          const larger = new Uint8Array(Math.max(2 * unshown.length, length + size));
          larger.set(unshown.subarray(0, length));
          unshown = larger;
        }
        unshown.set(bytes.subarray(offset, offset + size), length);
        length += size;
        if (length > UNSHOWN_MOST) {
          flush();
        } else if (frame === 0) {
          frame = requestAnimationFrame(flush);
        }
      },
      flush,
    };
  }

  // Thrown into the program's run to stop it, as Ctrl-C does at a terminal.
  class Stopped extends Error {}

  // Standard input: what was sent from the entry field, until input is ended. The program
  // waits for it in a read that returns a Promise; it also waits when it has run on what
  // was sent ahead for a slice of time, so that the page draws and answers in between.
  // While it answers what was sent ahead, the transcript is marked busy, so that a screen
  // reader reads the answers once they are all there rather than a line at a time.
  function keyboard(output) {
    const sent = [];
    let first = 0;
    let ended = false;
    let stopped = false;
    let waiting = null;
    let busy = false;
    let sliceStart = performance.now();
    const wakeUp = new MessageChannel();
    wakeUp.port1.onmessage = () => wake();

    // Whether there is input that a read has not taken yet, and whether a read has
    // something to return: input, or its end.
    const queued = () => first < sent.length;
    const ready = () => queued() || ended;

    // Marks the transcript busy or not.
    function setBusy(on) {
      if (busy !== on) {
        busy = on;
        transcript.setAttribute("aria-busy", String(on));
      }
    }

    // Takes at most size bytes of what was sent, or nothing at its end.
    function take(size) {
      if (!queued()) {
        return new Uint8Array(0);
      }
      const chunk = sent[first].subarray(0, size);
      sent[first] = sent[first].subarray(chunk.length);
      if (sent[first].length === 0) {
        first += 1;
        if (!queued()) {
          sent.length = 0;
          first = 0;
        }
      }
      return chunk;
    }

    // Lets a read that waits go on, with what there is.
    function wake() {
      if (waiting && ready()) {
        const { resolve, size } = waiting;
        waiting = null;
        sliceStart = performance.now();
        resolve(take(size));
      }
    }

    return {
      terminal: true,
      read(size) {
        if (stopped) {
          return Promise.reject(new Stopped("stopped"));
        }
        setBusy(queued());
        if (ready() && performance.now() - sliceStart < SLICE_MS) {
          return take(size);
        }
        if (!queued()) {
          output.flush();
        }
        return new Promise((resolve, reject) => {
          waiting = { resolve, reject, size };
          if (ready()) {
            wakeUp.port2.postMessage(null);
          }
        });
      },
      send(bytes) {
        if (!ended && bytes.length > 0) {
          sent.push(bytes);
          wake();
        }
      },
      end() {
        ended = true;
        wake();
      },
      // Stops the program at once if it waits, or else at its next read, which it makes
      // within a slice.
      stop() {
        stopped = true;
        setBusy(false);
        if (waiting) {
          waiting.reject(new Stopped("stopped"));
          waiting = null;
        }
      },
    };
  }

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
    heldNote.textContent = held === "" ? "" : `The first ${held.length.toLocaleString("en")} ` +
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
    show(echo(text), "entry");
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

  // Ends the program's input, as Ctrl-D does on an empty line at a terminal: nothing typed
  // from now on is read, and what is still queued is answered first.
  function endInput() {
    input.end();
    entry.readOnly = true;
    sendButton.disabled = true;
    endButton.disabled = true;
    entry.focus();
  }

  // Enables or disables the controls of a running program.
  function running(on) {
    entry.readOnly = !on;
    for (const control of [sendButton, endButton, stopButton]) {
      control.disabled = !on;
    }
  }

  // The module, compiled once for every run; rejects with why it cannot be, in the
  // page's own words. Some browsers refuse to start a module that they compiled, which a
  // first start, with calls that are never made, finds out.
  async function compile() {
    if (typeof WebAssembly !== "object") {
      throw new Error("this browser runs no WebAssembly, or has it turned off");
    }
    if (typeof globalThis.wasi !== "object") {
      throw new Error("its host, wasi.js, did not load");
    }
    const loaded = globalThis.heapExplorerScripts || {};
    if (typeof globalThis.heapExplorerModule !== "string") {
      // A script that was read but defined nothing is cut short, or empty.
      throw new Error(loaded["heap-explorer.wasm.js"] ? "its module, heap-explorer.wasm.js, "
        + "is corrupt" : "its module, heap-explorer.wasm.js, did not load");
    }
    const bytes = decoded(globalThis.heapExplorerModule);
    if (bytes === null || !WebAssembly.validate(bytes)) {
      throw new Error("its module, heap-explorer.wasm.js, is corrupt");
    }
    let compiled;
    try {
      compiled = await WebAssembly.compile(bytes);
      const imports = {};
      for (const { module, name } of WebAssembly.Module.imports(compiled)) {
        imports[module] = { ...imports[module], [name]: () => {} };
      }
      await WebAssembly.instantiate(compiled, imports);
    } catch (error) {
      // The real cause, for whoever looks.
      console.error(error);
      throw new Error(await refusesAll() ? "the browser refused to run its WebAssembly, as "
        + "it does where the page's content security policy lacks 'wasm-unsafe-eval'"
        : "the browser could not start its module, heap-explorer.wasm.js (the console says "
        + "why)");
    }
    // The page's own build waits for its user between entries, which the plain module
    // cannot: every run of it would stop at its first read.
    if (!WebAssembly.Module.exports(compiled).some(({ name }) => name === "asyncify_start_unwind")) {
      throw new Error("its module, heap-explorer.wasm.js, is not the page's own: it cannot " +
        "wait for what is typed");
    }
    return compiled;
  }

  // Whether the browser refuses to start any WebAssembly at all, as a content security
  // policy makes it: it refuses even the smallest module, with nothing in it.
  async function refusesAll() {
    try {
      await WebAssembly.instantiate(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0]));
      return false;
    } catch {
      return true;
    }
  }

  // The bytes that base64 text stands for; null if it is not base64.
  function decoded(base64) {
    let text;
    try {
      text = atob(base64);
    } catch {
      return null;
    }
    const data = new Uint8Array(text.length);
    for (let index = 0; index < text.length; index += 1) {
      data[index] = text.charCodeAt(index);
    }
    return data;
  }

  // Runs the program once, from its start to its end.
  async function start(compiled) {
    clear();
    setLine("", 0);
    again.hidden = true;
    output = screen();
    input = keyboard(output);
    running(true);
    // An unstyled page still works, but looks broken.
    const unstyled = getComputedStyle(document.documentElement).getPropertyValue("--gap") === ""
      ? "Its style sheet, style.css, did not load. " : "";
    status.textContent = `${unstyled}heap-explorer is running. Ctrl-D or End input ends its ` +
      "input; Ctrl-C or Stop stops it.";
    entry.focus();
    let ending;
    try {
      const exitStatus = await wasi.run(compiled, { stdin: input, stdout: output, stderr: output });
      output.flush();
      ending = `heap-explorer ended with status ${exitStatus}.`;
    } catch (error) {
      output.flush();
      if (error instanceof Stopped) {
        show("^C", "entry");
        ending = "heap-explorer was stopped.";
      } else {
        ending = `heap-explorer stopped: ${error.message}`;
      }
    }
    transcript.setAttribute("aria-busy", "false");
    const hadFocus = form.contains(document.activeElement);
    running(false);
    status.textContent = ending;
    again.hidden = false;
    // The entry field keeps the keyboard, so that keys meant for the program do nothing,
    // and Run again is a Tab away.
    if (hadFocus || document.activeElement === document.body) {
      entry.focus();
    }
  }

  // Whether text is selected, in the field or in the transcript, for Ctrl-C to copy.
  function selected() {
    return (document.activeElement === entry && entry.selectionStart !== entry.selectionEnd)
      || String(getSelection()) !== "";
  }

  form.addEventListener("submit", (event) => {
    event.preventDefault();
    if (!entry.readOnly) {
      sendEntry(true);
    }
    entry.focus();
  });
  // Ctrl-D and Ctrl-C by that letter, in every layout, wherever the focus is on the page;
  // neither is ever left to the browser.
  document.addEventListener("keydown", (event) => {
    if (!event.ctrlKey || event.altKey || event.metaKey || event.shiftKey) {
      return;
    }
    const letter = controlLetter(event.key, event.code);
    if (letter === "d") {
      event.preventDefault();
      if (entry.readOnly) {
        return;
      }
      if (line() !== "") {
        sendEntry(false);
      } else {
        endInput();
      }
    } else if (letter === "c" && !selected()) {
      event.preventDefault();
      if (!stopButton.disabled) {
        input.stop();
      }
    }
  });
  // The keyboard stays with the program when its user clicks into the transcript, or types
  // there; a click that selects text leaves it selected, to be copied.
  transcript.addEventListener("click", () => {
    if (getSelection().isCollapsed) {
      entry.focus({ preventScroll: true });
    }
  });
  transcript.addEventListener("keydown", (event) => {
    if (!event.ctrlKey && !event.altKey && !event.metaKey
        && (event.key.length === 1 || event.key === "Enter" || event.key === "Backspace")) {
      entry.focus({ preventScroll: true });
    }
  });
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
  // Typing, or deleting, moves what the field holds to and from what is held aside.
  entry.addEventListener("input", () => {
    const length = entry.value.length;
    if (length > FIELD_MOST * 1.25 || (held !== "" && length < FIELD_MOST / 2)) {
      setLine(line(), held.length + entry.selectionStart);
    }
  });
  endButton.addEventListener("click", () => {
    if (line() !== "") {
      sendEntry(false);
    }
    endInput();
  });
  stopButton.addEventListener("click", () => input.stop());
  globalThis.heapExplorerPage = true;

  compile().then((compiled) => {
    again.addEventListener("click", () => start(compiled));
    start(compiled);
  }, (error) => {
    status.textContent = `heap-explorer could not be loaded: ${error.message}.`;
  });
})();
