// The transcript as the page shows it: it draws the blocks of the scrollback's model
// (scrollback.js), keeps the end in view while the model says to follow the output, and tells
// the model what its reader does (a wheel, a touch, a key, a pointer, a scroll and its end)
// and what they see and select, which the model holds while they scroll back.
"use strict";

(function (page) {
  const { counted, countLines, lineStart, SAID_MOST } = globalThis.heapExplorerText;
  const transcript = document.getElementById("transcript");
  const dropped = document.getElementById("dropped");
  const said = document.getElementById("said");
  const model = page.scrollback.create();
  const reader = page.scrollback.reader();
  // The element that draws each block of the model, by the block's id, and the id of each.
  const elements = new Map();
  const ids = new WeakMap();
  // Where the view was last, to tell a scroll up from one down; the page's own scrolls set
  // it, so that they are not taken for its reader's.
  let lastTop = 0;
  // Where a touch on it was last; the height of its lines, once measured.
  let touchY = 0;
  let lineHeight = 0;
  // Whether the browser tells of the end of a scroll (scrollend). A scroll of the reader's
  // that moves nothing for two frames from its start is done; where the browser tells of
  // no end, so is one that stops moving for two frames. moved notes a move of the reader's
  // since the last frame, started one since their scroll began: the end of a scroll of the
  // page's own, which Chromium tells of too, is not the end of theirs.
  const tellsScrollEnd = "onscrollend" in transcript;
  let moved = false;
  let started = false;
  let watching = false;
  // How many characters of blocks the page lays out for good in a frame: WebKit lays out
  // about 1,000 of wrapped lines a millisecond.
  const LAID_A_FRAME = 16384;
  // The blocks not laid out for good yet (style.css), which the page lays out a few a frame
  // once no burst is being written; and those waiting for them all to be.
  const unlaid = new Set();
  let laying = 0;
  let waiting = [];
  // Blocks are laid out, and so take their true height, only once they come into view
  // until they are laid out for good; whatever changes a height keeps the end in view.
  const resized = new ResizeObserver(() => follow());
  resized.observe(transcript);

  // Draws the changes the model made, in order.
  function draw(changes) {
    for (const change of changes) {
      const element = elements.get(change.id);
      if (change.type === "add") {
        const added = document.createElement("div");
        if (change.gap !== null) {
          added.className = "gap";
        }
        const after = change.after === null ? null : elements.get(change.after);
        transcript.insertBefore(added, after ? after.nextSibling : transcript.firstChild);
        elements.set(change.id, added);
        ids.set(added, change.id);
        resized.observe(added);
        unlaid.add(change.id);
      } else if (change.type === "append") {
        append(element, change.text, change.kind);
      } else if (change.type === "remove") {
        resized.unobserve(element);
        element.remove();
        elements.delete(change.id);
        unlaid.delete(change.id);
      } else if (change.type === "cut") {
        const kept = change.parts.reduce((sum, [text]) => sum + text.length, 0);
        dropStart(element, element.textContent.length - kept);
      } else if (change.type === "gap") {
        element.textContent = `${counted(change.count, "line here is", "lines here are")} ` +
          "no longer kept.";
      } else if (change.type === "dropped") {
        dropped.hidden = change.count === 0;
        dropped.textContent = change.count === 0 ? "" : `${counted(change.count,
          "earlier line is", "earlier lines are")} no longer kept.`;
      }
    }
  }

  // Adds text to a block's element, in a span of its kind where it has one.
  function append(element, text, kind) {
    if (kind) {
      const span = document.createElement("span");
      span.className = kind;
      span.textContent = text;
      element.append(span);
    } else {
      element.append(text);
    }
  }

  // Removes the first count characters of a block's element and leaves the rest as it is:
  // text made anew would be new text to a screen reader, which would read it out again.
  function dropStart(element, count) {
    let left = count;
    while (left > 0) {
      const node = element.firstChild;
      const size = node.textContent.length;
      if (size <= left) {
        node.remove();
        left -= size;
      } else {
        (node.nodeType === Node.TEXT_NODE ? node : node.firstChild).deleteData(0, left);
        left = 0;
      }
    }
  }

  // Empties the transcript, and forgets what it dropped.
  function clear() {
    draw(model.take());
    model.clear();
    draw(model.take());
    reader.follow();
    unsaid = "";
    unsaidLines = 0;
    said.replaceChildren();
  }

  // What a screen reader is told of: the new output alone, in a live region of its own,
  // once a frame, as a paragraph whose text is never changed. Browsers tell it of a change
  // in a block's text as the whole block anew, which it would read out again. Of a long
  // burst, it is told the last SAID_MOST lines, and how many came before them.
  let unsaid = "";
  let unsaidLines = 0;
  let saying = 0;

  // Notes text for the screen reader, told of at the next frame unless a burst goes on.
  function sayLater(text) {
    unsaid += text;
    const lines = countLines(unsaid, 0, unsaid.length);
    if (lines > SAID_MOST) {
      unsaid = unsaid.slice(lineStart(unsaid, 0, lines - SAID_MOST));
      unsaidLines += lines - SAID_MOST;
    }
    sayAtFrame();
  }

  // Tells the screen reader what was noted at the next frame, in place of what it was told
  // last, unless a burst goes on.
  function sayAtFrame() {
    if (saying !== 0 || unsaid === "") {
      return;
    }
    saying = requestAnimationFrame(() => {
      saying = 0;
      if (transcript.getAttribute("aria-busy") === "true") {
        return;
      }
      const told = document.createElement("p");
      told.textContent = (unsaidLines === 0 ? "" : `${counted(unsaidLines,
        "earlier line of this output is", "earlier lines of this output are")} in the ` +
        "transcript.\n") + unsaid;
      said.replaceChildren(told);
      unsaid = "";
      unsaidLines = 0;
    });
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

  // Scrolls the transcript to its end, unless its reader has scrolled back or holds it.
  function follow() {
    if (reader.following && !reader.pointerHeld) {
      transcript.scrollTop = transcript.scrollHeight;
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

  // The reader scrolled by distance, by the wheel, a touch or a key; the scroll is under
  // way until the browser says it ended, or until it has not moved for two frames.
  function scrolledBy(distance) {
    reader.scrolled(distance, atEnd(distance));
    moved = false;
    if (watching) {
      return;
    }
    watching = true;
    started = false;
    let still = 0;
    requestAnimationFrame(function look() {
      if (!reader.scrolling) {
        watching = false;
        return;
      }
      still = moved ? 0 : still + 1;
      moved = false;
      if (still < 2 || (started && tellsScrollEnd)) {
        requestAnimationFrame(look);
      } else {
        watching = false;
        scrollEnded();
      }
    });
  }

  // The reader's scroll came to rest.
  function scrollEnded() {
    reader.ended(atEnd());
    follow();
  }

  transcript.addEventListener("wheel", (event) => {
    const unit = [1, lineSize(), transcript.clientHeight][event.deltaMode];
    if (event.deltaY !== 0) {
      scrolledBy(event.deltaY * unit);
    }
  }, { passive: true });
  transcript.addEventListener("touchstart", (event) => {
    touchY = event.touches[0].clientY;
  }, { passive: true });
  transcript.addEventListener("touchmove", (event) => {
    if (event.touches[0].clientY !== touchY) {
      scrolledBy(touchY - event.touches[0].clientY);
    }
    touchY = event.touches[0].clientY;
  }, { passive: true });
  transcript.addEventListener("keydown", (event) => {
    const view = transcript.clientHeight;
    const line = lineSize();
    const distance = { PageUp: -view, ArrowUp: -line, Home: -Infinity,
                       PageDown: view, ArrowDown: 2 * line, End: Infinity }[event.key];
    if (distance !== undefined) {
      scrolledBy(distance);
    }
  });
  // A press on the scroll bar, where it stands beside the text; where it lies over the
  // text, the scroll up that dragging its thumb makes says so.
  transcript.addEventListener("pointerdown", (event) => {
    const box = transcript.getBoundingClientRect();
    reader.pressed(event.clientX - box.left - transcript.clientLeft >= transcript.clientWidth);
  });
  // A drag of the scroll bar's thumb moves the view at once, but a busy browser may tell of
  // that scroll only after the pointer is let go: the move is noted first.
  for (const type of ["pointerup", "pointercancel"]) {
    addEventListener(type, () => {
      if (reader.pointerHeld) {
        noteMove();
        reader.released(atEnd());
        follow();
      }
    });
  }
  // Tells the model of a move of the view that the page did not make.
  function noteMove() {
    const top = transcript.scrollTop;
    if (top !== lastTop) {
      moved = true;
      started = true;
      reader.moved(top < lastTop, atEnd());
      lastTop = top;
    }
  }
  transcript.addEventListener("scroll", noteMove);
  transcript.addEventListener("scrollend", () => {
    if (reader.scrolling && started) {
      scrollEnded();
    }
  });

  // The first of the transcript's elements from index start on for which test is true of
  // its box, where it is true of every one after the first it is true of; their number if
  // none.
  function firstWhere(children, test, start = 0) {
    let low = start;
    let high = children.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (test(children[middle].getBoundingClientRect())) {
        high = middle;
      } else {
        low = middle + 1;
      }
    }
    return low;
  }

  // The element of the transcript that holds node.
  function blockOf(node) {
    let element = node;
    while (element.parentNode !== transcript) {
      element = element.parentNode;
    }
    return element;
  }

  // Tells the model the blocks its reader holds, as what they see and select: those in view
  // while they have scrolled back, and those that hold a selection, so that what they read,
  // or chose to copy, stays where it is; while they hold a pointer down on it, or a scroll
  // of theirs is under way, all those above the view too. Gives the first held block's
  // element, which the view stays on, or null.
  function holdWhatIsSeen() {
    const children = transcript.children;
    let first = children.length;
    let last = -1;
    if (!reader.following || reader.pointerHeld) {
      const view = transcript.getBoundingClientRect();
      const top = firstWhere(children, (box) => box.bottom > view.top);
      last = firstWhere(children, (box) => box.top >= view.bottom, top) - 1;
      // What is in view stays laid out until it is dropped (style.css): WebKit would
      // otherwise give a block that stops being one of the last two its placeholder's
      // height for a while, and move what is in view.
      for (let index = top; index <= last; index += 1) {
        children[index].classList.add("kept");
      }
      first = reader.holdingAbove() ? 0 : top;
    }
    const selection = getSelection();
    for (let index = 0; index < selection.rangeCount; index += 1) {
      const range = selection.getRangeAt(index);
      if (!range.collapsed && range.intersectsNode(transcript)) {
        const start = transcript.contains(range.startContainer)
          && range.startContainer !== transcript ? blockOf(range.startContainer) : children[0];
        const end = transcript.contains(range.endContainer)
          && range.endContainer !== transcript ? blockOf(range.endContainer)
          : children[children.length - 1];
        first = Math.min(first, Array.prototype.indexOf.call(children, start));
        last = Math.max(last, Array.prototype.indexOf.call(children, end));
      }
    }
    if (first > last) {
      model.hold(null);
      return null;
    }
    model.hold(ids.get(children[first]), ids.get(children[last]));
    return children[first];
  }

  // Scrolls the view as far as anchor moved from where it stood at top, so that it stands
  // there again; the page's own scroll, not taken for its reader's.
  function keepInPlace(anchor, top) {
    const shifted = anchor.getBoundingClientRect().top - top;
    if (shifted !== 0) {
      transcript.scrollTop += shifted;
      lastTop = transcript.scrollTop;
    }
  }

  // Adds text to the end of the transcript, as an entry when it was typed, and keeps its
  // end in view unless its reader has scrolled back; an entry brings the end back into
  // view, as typing at a terminal does. While it does not follow, the view stays on what it
  // shows, whatever is dropped above it.
  function show(text, kind) {
    if (text === "") {
      return;
    }
    sayLater(text);
    if (kind) {
      reader.follow();
    }
    const anchor = holdWhatIsSeen();
    const anchorTop = anchor && anchor.getBoundingClientRect().top;
    draw(model.write(text, kind || ""));
    if (anchor && anchor.isConnected) {
      keepInPlace(anchor, anchorTop);
    }
    // What is typed or pasted is laid out at the next frame, not in its key or paste
    // handler: WebKit takes some 1 ms to lay out 1,000 characters of wrapped lines, and an
    // echo may hold text.js's ECHO_MOST of them. The program's output is shown at a frame already.
    if (kind) {
      followSoon();
    } else {
      follow();
    }
    if (transcript.getAttribute("aria-busy") !== "true") {
      layOut();
    }
  }

  // Marks the transcript busy or not, as a burst of answers is written; once it is not,
  // lays out for good what is not yet.
  function busy(on) {
    transcript.setAttribute("aria-busy", String(on));
    if (!on) {
      sayAtFrame();
      layOut();
    }
  }

  // Lays blocks out for good, the oldest first, as many a frame as come to LAID_A_FRAME
  // characters, while no burst is being written, until every block is; then tells those
  // waiting for it.
  function layOut() {
    if (laying !== 0) {
      return;
    }
    laying = requestAnimationFrame(() => {
      laying = 0;
      if (transcript.getAttribute("aria-busy") === "true") {
        return;
      }
      // What the reader sees stays where it is, as blocks above it take their heights.
      const children = transcript.children;
      const anchor = reader.following ? null : children[firstWhere(children,
        (box) => box.bottom > transcript.getBoundingClientRect().top)];
      const anchorTop = anchor && anchor.getBoundingClientRect().top;
      let chars = 0;
      for (const id of unlaid) {
        if (chars >= LAID_A_FRAME) {
          break;
        }
        elements.get(id).classList.add("laid");
        unlaid.delete(id);
        chars += model.size(id);
      }
      if (anchor) {
        keepInPlace(anchor, anchorTop);
      } else {
        follow();
      }
      if (unlaid.size > 0) {
        layOut();
      } else {
        for (const done of waiting.splice(0)) {
          done();
        }
      }
    });
  }

  // Resolves once every block is laid out for good, and so told to assistive technology.
  function laidOut() {
    return new Promise((done) => {
      waiting.push(done);
      layOut();
    });
  }

  draw(model.take());
  page.transcript = { show, clear, busy, laidOut };
}(globalThis.heapExplorer = globalThis.heapExplorer || {}));
