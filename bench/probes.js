// What bench/web.py runs in the page, beside the suite's tests/probes.js: its watches of
// how long the page keeps its user waiting, each function of globalThis.benchProbes called
// by name once the page is opened and this script run in it.
"use strict";

(function () {
  const byId = (id) => document.getElementById(id);

  globalThis.benchProbes = {
    // Notes, from each reset() on, the longest wait of a 5 ms timer, the longest gap between
    // two frames and, where the engine has a long-task observer, the longest task (null
    // where it has none); and how long the page's own handler of the next paste ran, in
    // ms, as pasted: from a listener that runs before it to one that runs after it.
    watch() {
      const watch = { longestWait: 0, longestGap: 0, longestTask: null, pasted: null };
      let lastTimer = performance.now();
      let lastFrame = performance.now();
      watch.reset = () => {
        watch.longestWait = 0;
        watch.longestGap = 0;
        watch.longestTask = watch.longestTask === null ? null : 0;
        lastTimer = lastFrame = performance.now();
      };
      setInterval(() => {
        const now = performance.now();
        watch.longestWait = Math.max(watch.longestWait, now - lastTimer);
        lastTimer = now;
      }, 5);
      requestAnimationFrame(function frame(now) {
        watch.longestGap = Math.max(watch.longestGap, now - lastFrame);
        lastFrame = now;
        requestAnimationFrame(frame);
      });
      if ((PerformanceObserver.supportedEntryTypes || []).includes("longtask")) {
        watch.longestTask = 0;
        new PerformanceObserver((list) => {
          for (const task of list.getEntries()) {
            watch.longestTask = Math.max(watch.longestTask, task.duration);
          }
        }).observe({ entryTypes: ["longtask"] });
      }
      let pasteStart = 0;
      addEventListener("paste", () => {
        pasteStart = performance.now();
      }, { capture: true });
      byId("entry").addEventListener("paste", () => {
        watch.pasted = performance.now() - pasteStart;
      });
      benchProbes.watched = watch;
    },

    // Sends line as an entry, as Enter does.
    enter(line) {
      byId("entry").value = line;
      byId("entry-form").requestSubmit();
    },

    // Whether the scrollback is full, its lines dropped at the top, and its answers done.
    full() {
      return byId("transcript").getAttribute("aria-busy") === "false" && !byId("dropped").hidden;
    },

    // What watch() noted since its reset: the paste's handler, the longest task, frame gap
    // and timer wait.
    figures() {
      const watch = benchProbes.watched;
      return [watch.pasted, watch.longestTask, watch.longestGap, watch.longestWait];
    },

    // Has the next Ctrl+C copy text, as a user copies a selection: a field of its own with
    // a character selected, whose copy puts text on the clipboard instead. A field holding
    // all of the text would be laid out first, which took an engine seconds.
    select(text) {
      const field = document.createElement("textarea");
      field.value = "x";
      document.body.append(field);
      field.focus();
      field.select();
      addEventListener("copy", (event) => {
        event.clipboardData.setData("text/plain", text);
        event.preventDefault();
      }, { once: true, capture: true });
    },

    // Notes, from now on, the time until the view has moved back more than two lines from
    // the end, in ms, as reach.
    reach() {
      benchProbes.reached = null;
      const transcript = byId("transcript");
      const line = parseFloat(getComputedStyle(transcript).lineHeight);
      const start = performance.now();
      const look = () => {
        const gap = transcript.scrollHeight - transcript.scrollTop - transcript.clientHeight;
        if (gap > 2 * line) {
          benchProbes.reached = performance.now() - start;
        } else {
          requestAnimationFrame(look);
        }
      };
      requestAnimationFrame(look);
    },

    // Pastes text in the page once it has started, ends the input, and gives the time from
    // the paste to the end, and the longest task that ran once the paste was shown (null
    // where the engine observes no tasks).
    async answer(text) {
      let longest = null;
      let answering = Infinity;
      if ((PerformanceObserver.supportedEntryTypes || []).includes("longtask")) {
        longest = 0;
        new PerformanceObserver((list) => {
          for (const task of list.getEntries()) {
            if (task.startTime >= answering) {
              longest = Math.max(longest, task.duration);
            }
          }
        }).observe({ entryTypes: ["longtask"] });
      }
      const start = performance.now();
      probes.paste(text);
      await new Promise((resolve) => setTimeout(resolve));
      answering = performance.now();
      byId("end").click();
      while (byId("again").hidden) {
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
      return [performance.now() - start, longest];
    },
  };
}());
