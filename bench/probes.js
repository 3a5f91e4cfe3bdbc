// What bench/web.py runs in the page, beside the suite's tests/probes.js: its watches of
// how long the page keeps its user waiting, each function of globalThis.benchProbes called
// by name once the page is opened and this script run in it.
"use strict";

(function () {
  const byId = (id) => document.getElementById(id);

  // Has noted called with each long task that the engine observes from now on; whether it
  // observes them at all.
  function observeLongTasks(noted) {
    if (!(PerformanceObserver.supportedEntryTypes || []).includes("longtask")) {
      return false;
    }
    new PerformanceObserver((list) => list.getEntries().forEach(noted))
      .observe({ entryTypes: ["longtask"] });
    return true;
  }

  globalThis.benchProbes = {
    // Notes, from each reset(read) on, the longest wait of a 5 ms timer, the longest gap
    // between two frames and, where the engine has a long-task observer, the longest task
    // (null where it has none); and how long the page's own handler of the next paste ran,
    // in ms, as pasted: from a listener that runs before it to one that runs after it. The
    // engine's read of what is pasted, read ms as timed in a blank page, is no work of the
    // page's: the handler, and the task, frame gap and timer wait around it, are each
    // taken to be as long as the rest of them.
    watch() {
      const watch = { longestWait: 0, longestGap: 0, longestTask: null, pasted: null,
                      read: 0 };
      let lastTimer = performance.now();
      let lastFrame = performance.now();
      let pasteStart = -1;
      watch.reset = (read) => {
        watch.longestWait = 0;
        watch.longestGap = 0;
        watch.longestTask = watch.longestTask === null ? null : 0;
        watch.read = read;
        lastTimer = lastFrame = performance.now();
      };
      // How long from since to now, less the engine's read of a paste between them, which
      // is timed apart, and varies by a tenth or so.
      const pageTime = (since, now) => Math.max(0, now - since
        - (since <= pasteStart && pasteStart <= now ? watch.read : 0));
      setInterval(() => {
        const now = performance.now();
        watch.longestWait = Math.max(watch.longestWait, pageTime(lastTimer, now));
        lastTimer = now;
      }, 5);
      // A frame is timed as it runs: the time it is given is when it was due, which can be
      // in the middle of a paste's task that held it.
      requestAnimationFrame(function frame() {
        const now = performance.now();
        watch.longestGap = Math.max(watch.longestGap, pageTime(lastFrame, now));
        lastFrame = now;
        requestAnimationFrame(frame);
      });
      if (observeLongTasks((task) => {
        watch.longestTask = Math.max(watch.longestTask,
          pageTime(task.startTime, task.startTime + task.duration));
      })) {
        watch.longestTask = 0;
      }
      addEventListener("paste", () => {
        pasteStart = performance.now();
      }, { capture: true });
      byId("entry").addEventListener("paste", () => {
        watch.pasted = pageTime(pasteStart, performance.now());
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

    // Has the next Ctrl+C copy text, line repeated times times and then last, as a user
    // copies a selection: a field of its own with a character selected, whose copy puts
    // text on the clipboard instead. A field holding all of the text would be laid out
    // first, which took an engine seconds.
    select(line, times = 1, last = "") {
      const text = line.repeat(times) + last;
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

    // Notes, in read, how long the engine takes to read the text of the next paste, in ms,
    // and keeps it out of the field.
    timeRead() {
      addEventListener("paste", (event) => {
        const start = performance.now();
        event.clipboardData.getData("text/plain");
        benchProbes.read = performance.now() - start;
        event.preventDefault();
      }, { once: true, capture: true });
    },

    // Notes, from now on, in echoed, whether the transcript was given an echo that ends
    // with text: output that follows soon drops it from the scrollback.
    watchEcho(text) {
      benchProbes.echoed = false;
      new MutationObserver((records) => {
        for (const record of records) {
          for (const node of record.addedNodes) {
            if (node.className === "entry" && node.textContent.endsWith(text)) {
              benchProbes.echoed = true;
            }
          }
        }
      }).observe(byId("transcript"), { childList: true, subtree: true });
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
      if (observeLongTasks((task) => {
        if (task.startTime >= answering) {
          longest = Math.max(longest, task.duration);
        }
      })) {
        longest = 0;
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
