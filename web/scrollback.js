// The transcript's scrollback, as a model of its own, apart from the page that shows it: the
// lines it keeps, in blocks, where each line ends, which are dropped where, and what its
// reader holds while they scroll back or select; and whether it follows its output, as the
// reader's scrolls say. It keeps no element and reads nothing back from the page: the page
// (transcript.js) draws what each change says, and tells it what the reader does and sees.
// The page loads it as a script, after text.js; Node loads it as a module, for the
// scrollback suite.
"use strict";

(function (exported, text) {
  const { countLines, lineStart, blockEnd } = text;

  // A scrollback that keeps the last keep lines, in blocks of blockLines lines, or fewer
  // where they come to blockChars characters: the last block, which output is added to,
  // never holds much to lay out again. Each block is { id, lines, chars, parts, gap }: its
  // finished lines and its characters, what it holds as [text, kind] parts (kind "entry"
  // for what was typed, "" for output), and for a gap, a block of no lines that stands
  // where lines were dropped after what is held, how many; gap is null in every other
  // block. The last block holds the line not finished yet.
  exported.create = function ({ keep = text.SCROLLBACK, blockLines = 100,
    blockChars = 16384 } = {}) {
    let blocks = [];
    let nextId = 0;
    let finished = 0;
    let dropped = 0;
    let held = null;
    let changes = [];

    // Adds a block at the end, or a gap after the block of index after.
    function add(gap = null, after = blocks.length - 1) {
      const block = { id: nextId++, lines: 0, chars: 0, parts: [], gap };
      blocks.splice(after + 1, 0, block);
      changes.push({ type: "add", id: block.id,
                     after: after >= 0 ? blocks[after].id : null, gap });
      return block;
    }

    // Empties it, and forgets what it dropped.
    function clear() {
      for (const { id } of blocks) {
        changes.push({ type: "remove", id });
      }
      blocks = [];
      finished = 0;
      dropped = 0;
      held = null;
      add();
      changes.push({ type: "dropped", count: 0 });
    }

    // Notes the blocks that the reader holds, by the ids of the first and the last, or
    // none: they stay whatever else is dropped.
    function hold(first, last) {
      held = first === undefined || first === null ? null : [first, last];
    }

    // The held blocks, as [first, last] indices, or null; a gap at their end needs no
    // holding: it grows with what is dropped after it.
    function heldIndices() {
      if (held === null) {
        return null;
      }
      const first = blocks.findIndex(({ id }) => id === held[0]);
      let last = blocks.findIndex(({ id }) => id === held[1]);
      if (first === -1 || last === -1) {
        return null;
      }
      while (last >= first && blocks[last].gap !== null) {
        last -= 1;
      }
      return first <= last ? [first, last] : null;
    }

    // Adds text, of the given kind, at the end, and drops what is no longer kept; gives the
    // changes, in order, for the page to draw. Lines that would not be kept are not added
    // at all, and all that was kept goes but what is held.
    function write(added, kind = "") {
      let start = 0;
      const ends = countLines(added, 0, added.length);
      if (ends > keep) {
        start = lineStart(added, 0, ends - keep);
        drop(true, ends - keep);
      }
      while (start < added.length) {
        const block = blocks[blocks.length - 1];
        const end = blockEnd(added, start, blockLines - block.lines, blockChars - block.chars);
        const part = added.slice(start, end);
        const last = block.parts[block.parts.length - 1];
        if (last && last[1] === kind) {
          last[0] += part;
        } else {
          block.parts.push([part, kind]);
        }
        changes.push({ type: "append", id: block.id, text: part, kind });
        const lines = countLines(added, start, end);
        block.lines += lines;
        block.chars += end - start;
        finished += lines;
        if (block.lines === blockLines || (block.chars >= blockChars && added[end - 1] === "\n")) {
          add();
        }
        start = end;
      }
      drop(false, 0);
      return take();
    }

    // The changes made since they were last taken.
    function take() {
      const taken = changes;
      changes = [];
      return taken;
    }

    // Drops the oldest lines that are not held: those more than it keeps, or, with all,
    // every one of them, the unfinished one too; and skipped lines, written after them and
    // never added. Those before the held blocks go from the top; those after them go into
    // a gap after them, which says how many.
    function drop(all, skipped) {
      const kept = heldIndices();
      let heldLines = 0;
      for (let index = kept ? kept[0] : 0; kept && index <= kept[1]; index += 1) {
        heldLines += blocks[index].lines;
      }
      const excess = finished - heldLines - keep;
      if (!all && excess <= 0) {
        return;
      }
      const above = dropFrom(0, kept ? kept[0] : blocks.length, excess, all);
      dropped += above.lines + above.gaps;
      if (!kept) {
        dropped += skipped;
        if (blocks.length === 0) {
          add();
        }
        changes.push({ type: "dropped", count: dropped });
        return;
      }
      changes.push({ type: "dropped", count: dropped });
      const left = excess - above.lines;
      const after = kept[1] - above.blocks + 1;
      if (!all && (left <= 0 || after === blocks.length)) {
        return;
      }
      if (after === blocks.length || blocks[after].gap === null) {
        add(0, after - 1);
      }
      const gap = blocks[after];
      const below = dropFrom(after + 1, blocks.length, left, all);
      gap.gap += skipped + below.lines + below.gaps;
      changes.push({ type: "gap", id: gap.id, count: gap.gap });
      if (after === blocks.length - 1) {
        add();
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
      for (const { id } of blocks.splice(from, end - from)) {
        changes.push({ type: "remove", id });
      }
      if (!all && lines < count && from < to - (end - from)) {
        const cutLines = Math.min(count - lines, blocks[from].lines);
        cut(blocks[from], cutLines);
        lines += cutLines;
      }
      finished -= lines;
      return { lines, blocks: end - from, gaps };
    }

    // Cuts the oldest count lines from block.
    function cut(block, count) {
      let left = count;
      block.lines -= count;
      while (left > 0 && block.parts.length > 0) {
        const [part] = block.parts[0];
        const lines = countLines(part, 0, part.length);
        const end = lines < left ? part.length : lineStart(part, 0, left);
        left -= Math.min(lines, left);
        block.chars -= end;
        if (end === part.length) {
          block.parts.shift();
        } else {
          block.parts[0][0] = part.slice(end);
        }
      }
      changes.push({ type: "cut", id: block.id, parts: block.parts.map((part) => [...part]) });
    }

    // How many characters the block of that id holds; 0 for none it keeps.
    function size(id) {
      const block = blocks.find((one) => one.id === id);
      return block ? block.chars : 0;
    }

    // What it keeps, for whoever reads it: the blocks, each as a copy.
    function state() {
      return { dropped, blocks: blocks.map((block) => ({ ...block,
        parts: block.parts.map((part) => [...part]) })) };
    }

    clear();
    return { write, clear, hold, take, size, state };
  };

  // Whether the transcript follows its output, keeping its end in view, as its reader's
  // scrolls say: whatever they do to scroll back stops the following at once, before the
  // next output can take the view back to the end (a wheel turned up, a touch that drags
  // the text down, a key that scrolls up, a press on the scroll bar, or a scroll up while a
  // pointer is held down, where the scroll bar lies over the text); whatever scrolls down
  // as far as the end follows the output again, once that scroll is done, and so does any
  // other scroll that comes to rest at the end, unless what they did last was to scroll
  // up. Scrolls that the browser makes as it lays the text out change nothing. A scroll of
  // the reader's is under way from what starts it until the browser says it ended
  // (scrollend, or, where a browser tells of no such event, two frames without a move of
  // theirs), and so is a pointer held down on it: meanwhile
  // nothing above the view is dropped, which would move what is under the scroll bar's
  // thumb, or the place that a smooth scroll goes to.
  exported.reader = function () {
    const state = { following: true, pointerHeld: false, scrolling: false, scrolledUp: false };

    // The reader scrolled by distance (less than 0: up), by the wheel, a touch or a key;
    // atEnd says whether the end is in view once the view has moved that far.
    state.scrolled = function (distance, atEnd) {
      state.scrolling = true;
      state.scrolledUp = distance < 0;
      if (distance < 0) {
        state.following = false;
      } else if (atEnd) {
        state.following = true;
      }
    };

    // A pointer went down on the transcript, on its scroll bar or not.
    state.pressed = function (onScrollBar) {
      state.pointerHeld = true;
      state.scrolledUp = false;
      if (onScrollBar) {
        state.following = false;
      }
    };

    // The pointer went up, with the end in view or not.
    state.released = function (atEnd) {
      state.pointerHeld = false;
      state.following = state.following || atEnd;
    };

    // The view scrolled, up or down, to the end or not: the page's own scrolls do not
    // come here.
    state.moved = function (up, atEnd) {
      if (atEnd) {
        // Not after a scroll up, until the reader does something else: Chromium may tell
        // of the view at the end of what was written since before the scroll up moves it,
        // and on a busy machine after the page has taken that scroll for one that moved
        // nothing.
        state.following = state.following || (!up && !state.scrolledUp);
      } else if (up && state.pointerHeld) {
        state.following = false;
      }
    };

    // The reader's scroll came to rest, with the end in view or not.
    state.ended = function (atEnd) {
      state.scrolling = false;
      state.following = state.following || (atEnd && !state.scrolledUp);
    };

    // Something of the reader's own brings the end back into view, as typing does.
    state.follow = function () {
      state.following = true;
    };

    // Whether what is above the view must stay, as it must while a scroll is under way.
    state.holdingAbove = function () {
      return state.pointerHeld || state.scrolling;
    };

    return state;
  };
}(typeof module === "object" ? module.exports
  : ((globalThis.heapExplorer = globalThis.heapExplorer || {}).scrollback = {}),
typeof module === "object" ? require("./text.js") : globalThis.heapExplorerText));
