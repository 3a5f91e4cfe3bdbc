// The transcript, kept as a terminal's scrollback: the program's output and the entries
// echoed, the most recent lines only, its end kept in view until its user scrolls back.
"use strict";

(function (page) {
  const { countLines, lineStart, blockEnd } = globalThis.heapExplorerText;
  const transcript = document.getElementById("transcript");
  const dropped = document.getElementById("dropped");
  // How many lines the transcript keeps.
  const SCROLLBACK = 10000;
  // How long after a wheel, a touch or a key a scroll is taken to be its user's, in ms:
  // a smooth scroll by the wheel takes about a quarter of a second.
  const USER_SCROLL_MS = 500;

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

  // Marks the transcript busy or not, as a burst of answers is written.
  function busy(on) {
    transcript.setAttribute("aria-busy", String(on));
  }

  page.transcript = { show, clear, busy };
}(globalThis.heapExplorer = globalThis.heapExplorer || {}));
