// The transcript, kept as a terminal's scrollback: the program's output and the entries
// echoed, the most recent lines only, its end kept in view until its user scrolls back.
// What they scroll back to, or select, stays, whatever is written meanwhile.
"use strict";

(function (page) {
  const { countLines, lineStart, blockEnd, grouped, SCROLLBACK } = globalThis.heapExplorerText;
  const transcript = document.getElementById("transcript");
  const dropped = document.getElementById("dropped");

  // The transcript is kept in blocks of lines, each of BLOCK_LINES lines but the last, or
  // fewer where they come to BLOCK_CHARS characters: the last, which output is added to,
  // never holds much to lay out again, even where the lines are long. Each block knows how many finished lines
  // and characters it holds. The last block holds the line not finished yet. A gap is a
  // block of no lines that says how many were dropped where it is, while the lines before
  // it are held; its gap is that number, and null in every other block.
  const BLOCK_LINES = 100;
  const BLOCK_CHARS = 16384;
  // How long a scroll that its user starts may go without moving before it is taken to
  // have come to rest, in ms: a smooth scroll by the wheel or a key takes about a quarter
  // of a second, in frames that a burst of output may space out.
  const SCROLL_MS = 1000;
  let blocks = [];
  let finishedLines = 0;
  let droppedLines = 0;
  let lineHeight = 0;
  // Whether the transcript keeps its end in view, as it does until its user scrolls back;
  // whether they hold a pointer down on it, which holds the view still; where it was
  // scrolled to last; and where a touch on it was last.
  let following = true;
  let pointerHeld = false;
  let lastTop = 0;
  let touchY = 0;
  // When its user last scrolled, and whether up.
  let scrolledAt = -Infinity;
  let scrolledUp = false;
  // Blocks are laid out, and so take their true height, only once they come into view;
  // whatever changes a height keeps the end in view.
  const resized = new ResizeObserver(() => follow());
  resized.observe(transcript);

  // Empties the transcript, and forgets what it dropped.
  function clear() {
    for (const { element } of blocks) {
      resized.unobserve(element);
    }
    blocks = [];
    transcript.replaceChildren();
    newBlock();
    finishedLines = 0;
    droppedLines = 0;
    dropped.hidden = true;
    following = true;
  }

  // Starts a new block at the end of the transcript.
  function newBlock() {
    const element = transcript.appendChild(document.createElement("div"));
    resized.observe(element);
    blocks.push({ element, lines: 0, chars: 0, gap: null });
  }

  // Scrolls the transcript to its end at the next frame, as follow does; until then the
  // browser need not lay out what was added.
  let frame = 0;
  function followSoon() {
    if (frame === 0) {
      frame = requestAnimationFrame(() => {
        frame = 0;
        follow();
      });
    }
  }

  // Scrolls the transcript to its end, unless its user has scrolled back or holds it.
  function follow() {
    if (following && !pointerHeld) {
      transcript.scrollTop = transcript.scrollHeight;
      // The scroll is the page's own, not its user's.
      lastTop = transcript.scrollTop;
    }
  }

  // The height of the transcript's lines, in pixels.
  function lineSize() {
    lineHeight = lineHeight || parseFloat(getComputedStyle(transcript).lineHeight) || 16;
    return lineHeight;
  }

  // Whether the end of the transcript is in view, within two lines, once the view has
  // moved ahead pixels further down.
  function atEnd(ahead = 0) {
    return transcript.scrollHeight - transcript.scrollTop - transcript.clientHeight - ahead
      < 2 * lineSize();
  }

  // Whatever its user does to scroll back stops the following at once, before the next
  // output can take the view back to the end: a wheel turned up, a touch that drags the
  // text down, a key that scrolls up, a press on the scroll bar (or a scroll up while a
  // pointer is held down, where the scroll bar lies over the text). Whatever scrolls down
  // as far as the end follows the output again, as soon as it is done, whatever is
  // written before the scroll is; so does any other scroll down to the end. Scrolls that
  // the browser makes as it lays the text out change nothing.
  function scrolled(distance) {
    scrolledAt = performance.now();
    scrolledUp = distance < 0;
    if (distance < 0) {
      following = false;
    } else if (atEnd(distance)) {
      following = true;
    }
  }
  transcript.addEventListener("wheel", (event) => {
    const unit = [1, lineSize(), transcript.clientHeight][event.deltaMode];
    if (event.deltaY !== 0) {
      scrolled(event.deltaY * unit);
    }
  }, { passive: true });
  transcript.addEventListener("touchstart", (event) => {
    touchY = event.touches[0].clientY;
  }, { passive: true });
  transcript.addEventListener("touchmove", (event) => {
    if (event.touches[0].clientY !== touchY) {
      scrolled(touchY - event.touches[0].clientY);
    }
    touchY = event.touches[0].clientY;
  }, { passive: true });
  transcript.addEventListener("keydown", (event) => {
    const page = transcript.clientHeight;
    const line = lineSize();
    const distance = { PageUp: -page, ArrowUp: -line, Home: -Infinity,
                       PageDown: page, ArrowDown: 2 * line, End: Infinity }[event.key];
    if (distance !== undefined) {
      scrolled(distance);
    }
  });
  transcript.addEventListener("pointerdown", (event) => {
    pointerHeld = true;
    scrolledUp = false;
    const box = transcript.getBoundingClientRect();
    if (event.clientX - box.left - transcript.clientLeft >= transcript.clientWidth) {
      following = false;
    }
  });
  for (const type of ["pointerup", "pointercancel"]) {
    addEventListener(type, () => {
      pointerHeld = false;
      following = following || atEnd();
      follow();
    });
  }
  transcript.addEventListener("scroll", () => {
    const top = transcript.scrollTop;
    // A scroll of its user's goes on while it moves, however slowly the frames come.
    if (top !== lastTop && recent()) {
      scrolledAt = performance.now();
    }
    if (atEnd()) {
      // Not while a scroll up is under way: Chromium may tell of the view at the end of
      // what was written since, before the scroll up moves it.
      following = following || (top > lastTop && !(scrolledUp && recent()));
    } else if (top < lastTop && pointerHeld) {
      following = false;
    }
    lastTop = top;
  });

  // Whether its user started to scroll so lately that the scroll may not have come to rest.
  function recent() {
    return performance.now() - scrolledAt < SCROLL_MS;
  }

  // The first of blocks from index start on for which test is true, where it is true of
  // every block after the first it is true of; blocks.length if none.
  function firstWhere(test, start = 0) {
    let low = start;
    let high = blocks.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (test(blocks[middle].element.getBoundingClientRect())) {
        high = middle;
      } else {
        low = middle + 1;
      }
    }
    return low;
  }

  // The index of the block that holds node, within the transcript.
  function blockOf(node) {
    let element = node;
    while (element.parentNode !== transcript) {
      element = element.parentNode;
    }
    return blocks.findIndex((block) => block.element === element);
  }

  // The blocks that are kept whatever else is dropped, as [first, last] indices, or null:
  // those in view while its user has scrolled back, and those that hold a selection, so
  // that what they read, or chose to copy, stays where it is. While they hold a pointer
  // down on it, or a scroll of theirs may still go on, all those above the view are kept
  // too: nothing moves under the scroll bar's thumb, or under a smooth scroll, which goes
  // to a place fixed when it starts.
  function heldBlocks() {
    let first = blocks.length;
    let last = -1;
    if (!following || pointerHeld) {
      const view = transcript.getBoundingClientRect();
      const top = firstWhere((box) => box.bottom > view.top);
      last = firstWhere((box) => box.top >= view.bottom, top) - 1;
      // What is in view stays laid out until it is dropped (style.css): WebKit would
      // otherwise give a block that stops being one of the last two its placeholder's
      // height for a while, and move what is in view.
      for (let index = top; index <= last; index += 1) {
        blocks[index].element.classList.add("kept");
      }
      first = pointerHeld || recent() ? 0 : top;
    }
    const selection = getSelection();
    for (let index = 0; index < selection.rangeCount; index += 1) {
      const range = selection.getRangeAt(index);
      if (!range.collapsed && range.intersectsNode(transcript)) {
        first = Math.min(first, transcript.contains(range.startContainer)
          && range.startContainer !== transcript ? blockOf(range.startContainer) : 0);
        last = Math.max(last, transcript.contains(range.endContainer)
          && range.endContainer !== transcript ? blockOf(range.endContainer)
          : blocks.length - 1);
      }
    }
    // A gap at their end needs no holding: it grows with what is dropped after it.
    while (last >= first && blocks[last].gap !== null) {
      last -= 1;
    }
    return first <= last ? [first, last] : null;
  }

  // Adds text to the end of the transcript, as an entry when it was typed, and keeps its
  // end in view unless its user has scrolled back; an entry brings the end back into view,
  // as typing at a terminal does.
  function show(text, className) {
    if (text === "") {
      return;
    }
    if (className) {
      following = true;
    }
    // Lines that would not be kept are not shown at all, and all that was kept goes, but
    // what is held.
    let start = 0;
    const ends = countLines(text, 0, text.length);
    if (ends > SCROLLBACK) {
      start = lineStart(text, 0, ends - SCROLLBACK);
      drop(true, ends - SCROLLBACK);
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
    drop(false, 0);
    if (droppedLines > 0) {
      dropped.hidden = false;
      dropped.textContent = `${grouped(droppedLines)} earlier ` +
        `${droppedLines === 1 ? "line is" : "lines are"} no longer kept.`;
    }
    // What is typed or pasted is laid out at the next frame, not in its key or paste
    // handler: WebKit takes some 1 ms to lay out 1,000 characters of wrapped lines, and an
    // echo may hold 10,000 of them. The program's output is shown at a frame already.
    if (className) {
      followSoon();
    } else {
      follow();
    }
  }

  // Drops the oldest lines that are not held: those more than the transcript keeps, or,
  // with all, every one of them, the unfinished one too; and skipped lines, written after
  // them and never shown. Those before the held blocks go from the top, the view staying
  // where it is; those after them go into a gap after them, which says how many.
  function drop(all, skipped) {
    const held = heldBlocks();
    let heldLines = 0;
    for (let index = held ? held[0] : 0; held && index <= held[1]; index += 1) {
      heldLines += blocks[index].lines;
    }
    const excess = finishedLines - heldLines - SCROLLBACK;
    if (!all && excess <= 0) {
      return;
    }
    const anchor = held && blocks[held[0]].element;
    const anchorTop = held ? anchor.getBoundingClientRect().top : 0;
    const above = dropFrom(0, held ? held[0] : blocks.length, excess, all);
    droppedLines += above.lines + above.gaps;
    if (!held) {
      droppedLines += skipped;
      if (blocks.length === 0) {
        newBlock();
      }
      return;
    }
    // The view moves with what it shows; a scroll of its user's since the last one still
    // counts, as the distance from where it was then.
    const moved = anchor.getBoundingClientRect().top - anchorTop;
    if (moved !== 0) {
      transcript.scrollTop += moved;
      lastTop += moved;
    }
    const left = excess - above.lines;
    const after = held[1] - above.blocks + 1;
    if (!all && (left <= 0 || after === blocks.length)) {
      return;
    }
    if (after === blocks.length || blocks[after].gap === null) {
      const element = document.createElement("div");
      element.className = "gap";
      transcript.insertBefore(element, after < blocks.length ? blocks[after].element : null);
      blocks.splice(after, 0, { element, lines: 0, chars: 0, gap: 0 });
    }
    const gap = blocks[after];
    const below = dropFrom(after + 1, blocks.length, left, all);
    gap.gap += skipped + below.lines + below.gaps;
    gap.element.textContent = `${grouped(gap.gap)} ` +
      `${gap.gap === 1 ? "line here is" : "lines here are"} no longer kept.`;
    if (after === blocks.length - 1) {
      newBlock();
    }
  }

  // Drops from blocks[from] on, before blocks[to], the oldest count finished lines, or,
  // with all, every line of them, the unfinished one too: whole blocks while they fit, but
  // the last block, which holds the unfinished line, then the oldest lines of the next.
  // Gives how many lines and blocks it dropped, and the counts of the gaps among them.
  function dropFrom(from, to, count, all) {
    let lines = 0;
    let gaps = 0;
    let end = from;
    while (end < to && (all || (lines < count && lines + blocks[end].lines <= count
                                && end < blocks.length - 1))) {
      lines += blocks[end].lines;
      gaps += blocks[end].gap || 0;
      end += 1;
    }
    for (const { element } of blocks.splice(from, end - from)) {
      resized.unobserve(element);
      element.remove();
    }
    if (!all && lines < count && from < to - (end - from)) {
      const cutLines = Math.min(count - lines, blocks[from].lines);
      cut(blocks[from], cutLines);
      lines += cutLines;
    }
    finishedLines -= lines;
    return { lines, blocks: end - from, gaps };
  }

  // Cuts the oldest count lines from block.
  function cut(block, count) {
    let left = count;
    block.lines -= count;
    for (const node of [...block.element.childNodes]) {
      if (left === 0) {
        break;
      }
      const text = node.textContent;
      const lines = countLines(text, 0, text.length);
      const end = lines < left ? text.length : lineStart(text, 0, left);
      left -= Math.min(lines, left);
      block.chars -= end;
      if (end === text.length) {
        node.remove();
      } else {
        node.textContent = text.slice(end);
      }
    }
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
