// What the page suite and bench/web.py run in the page, as the browser's driver runs it:
// each of globalThis.probes' functions is called from the suite by name, after the page is
// opened and this script run in it.
"use strict";

(function () {
  const byId = (id) => document.getElementById(id);
  const transcript = () => byId("transcript");

  // Resolves at the next frame, once it is drawn.
  const frame = () => new Promise((done) => requestAnimationFrame(() => setTimeout(done)));

  // Resolves once test() is true, looked at once a frame.
  async function until(test) {
    while (!test()) {
      await frame();
    }
  }

  // Whether the transcript ends with a prompt, waiting for an entry.
  const prompting = () => transcript().textContent.endsWith(": ");

  globalThis.probes = {
    // Notes, from now on, the text nodes that the transcript gains, or whose text changes
    // other than by losing its start: what it tells assistive technology was added.
    watchAdditions() {
      const added = new Set();
      const note = (node) => {
        if (node.nodeType === Node.TEXT_NODE) {
          added.add(node);
        }
        node.childNodes.forEach(note);
      };
      new MutationObserver((records) => {
        for (const record of records) {
          record.addedNodes.forEach(note);
          if (record.type === "characterData" && !record.oldValue.endsWith(record.target.data)) {
            added.add(record.target);
          }
        }
      }).observe(transcript(), { childList: true, subtree: true, characterData: true,
                                 characterDataOldValue: true });
      probes.added = () => [...added].filter((node) => node.isConnected)
        .map((node) => node.data).join("");
    },

    // Has the next run's input never run out while feeding is true, as it is at first:
    // before each read, line is sent once more, so that its answers go on for as long as
    // the suite looks.
    feeder(line) {
      const { streams } = heapExplorer;
      const keyboard = streams.keyboard;
      const bytes = new TextEncoder().encode(line);
      probes.feeding = true;
      streams.keyboard = (output) => {
        streams.keyboard = keyboard;
        const input = keyboard(output);
        return { ...input, read(size) {
          if (probes.feeding) {
            input.send(bytes);
          }
          return input.read(size);
        } };
      };
    },

    // Has the next run's reads of input fail, as a fault of the page's own would.
    failingReads() {
      const { streams } = heapExplorer;
      const keyboard = streams.keyboard;
      streams.keyboard = (output) => {
        streams.keyboard = keyboard;
        return { ...keyboard(output), read: () => Promise.reject(new Error("no more input")) };
      };
    },

    // Counts, from now on, the changes the page makes to its transcript: a count of the
    // output it shows.
    countWrites() {
      probes.written = 0;
      new MutationObserver((changes) => {
        probes.written += changes.length;
      }).observe(transcript(), { childList: true, subtree: true, characterData: true });
    },

    // The block of lines at the top of the transcript's view: whether it is the block noted
    // (noted anew with note), still holds the text it held then, and where it is in the view.
    viewed(note) {
      const box = transcript().getBoundingClientRect();
      const block = document.elementFromPoint(box.left + box.width / 2, box.top + 20)
        .closest("#transcript > div");
      if (note) {
        probes.noted = [block, block.textContent];
      }
      return [block === probes.noted[0], block.textContent === probes.noted[1],
              Math.round(block.getBoundingClientRect().top - box.top)];
    },

    // Selects the first characters of the block noted by viewed(); gives what is selected.
    selectViewed(count) {
      const text = document.createTreeWalker(probes.noted[0], NodeFilter.SHOW_TEXT).nextNode();
      getSelection().setBaseAndExtent(text, 0, text, count);
      return String(getSelection());
    },

    // How far the transcript's end is below what it shows, in pixels.
    gap() {
      const view = transcript();
      return view.scrollHeight - view.scrollTop - view.clientHeight;
    },

    // Notes, from the next frame on, how far the end is below what the transcript shows at
    // each frame, as gaps, each looked at in a task that the frame queues.
    noteGaps() {
      probes.gaps = [];
      const note = () => setTimeout(() => {
        probes.gaps.push(probes.gap());
        requestAnimationFrame(note);
      });
      requestAnimationFrame(note);
    },

    // Runs the program count times more, each time sending line and ending the input, then
    // Run again; resolves at the last run's first prompt.
    async runs(count, line) {
      for (let run = 0; run < count; run += 1) {
        await until(prompting);
        byId("entry").value = line;
        byId("entry-form").requestSubmit();
        byId("end").click();
        await until(() => !byId("again").hidden);
        byId("again").click();
      }
      await until(prompting);
    },
  };
}());
