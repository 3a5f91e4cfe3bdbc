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
    // Notes, from now on, what the page's live regions gain, as Chromium tells assistive
    // technology of it: an element or text added, and a text changed, as all of the text of
    // the element that holds it, which a screen reader reads out again whole. Adds a live
    // region of its own, for tell.
    watchAdditions() {
      const told = [];
      const live = (element) => {
        const region = element && element.closest("[aria-live], [role=log], [role=status]");
        return region !== null && region.getAttribute("aria-live") !== "off";
      };
      new MutationObserver((records) => {
        const changed = new Set();
        for (const record of records) {
          const holder = record.type === "characterData" ? record.target.parentElement
            : record.target;
          record.addedNodes.forEach((node) => changed.add(
            node.nodeType === Node.ELEMENT_NODE ? node : holder));
          if (record.type === "characterData") {
            changed.add(holder);
          }
        }
        for (const element of changed) {
          if (live(element) && element.textContent !== "") {
            told.push(element.textContent);
          }
        }
      }).observe(document.body, { childList: true, subtree: true, characterData: true });
      const region = document.createElement("div");
      region.setAttribute("aria-live", "polite");
      document.body.append(region);
      probes.told = () => told;
      // Adds text to that region: the browser tells assistive technology of it after all
      // that it told before.
      probes.tell = (text) => {
        const last = document.createElement("p");
        last.textContent = text;
        region.append(last);
      };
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

    // Pastes text into the entry field where its cursor is, as the paste event that a paste
    // makes (Firefox takes the data by other names), or, with how "drop", drops it there.
    paste(text, how = "paste") {
      const data = new DataTransfer();
      data.setData("text/plain", text);
      const options = { bubbles: true, cancelable: true };
      byId("entry").dispatchEvent(how === "paste"
        ? new ClipboardEvent("paste", { ...options, clipboardData: data, dataType: "text/plain",
                                        data: text })
        : new DragEvent("drop", { ...options, dataTransfer: data }));
    },

    // What the transcript shows as echoed entries, and what else it shows, as two texts.
    echoedAndNot() {
      const texts = ["", ""];
      const walker = document.createTreeWalker(transcript(), NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        texts[node.parentElement.closest(".entry") ? 0 : 1] += node.data;
      }
      return texts;
    },

    // Scrolls the transcript to top, or to its end where top is null, as its user does with
    // the wheel; resolves once the browser, where it tells of that, says the scroll ended,
    // as the page hears it first.
    wheelTo(top) {
      const view = transcript();
      const to = top === null ? view.scrollHeight : top;
      const from = view.scrollTop;
      view.dispatchEvent(new WheelEvent("wheel", { deltaY: Math.sign(to - view.scrollTop) * 100 }));
      view.scrollTop = to;
      if (!("onscrollend" in view) || view.scrollTop === from) {
        return Promise.resolve();
      }
      return new Promise((done) => view.addEventListener("scrollend", done, { once: true }));
    },

    // Ctrl and the key at code's place on the keyboard, which the layout calls key, as the
    // keydown event at the element of id that the keyboard makes; whether the page kept the
    // browser from acting on it.
    ctrl(code, key, id) {
      return !byId(id).dispatchEvent(new KeyboardEvent("keydown", {
        code, key, ctrlKey: true, bubbles: true, cancelable: true }));
    },

    // Notes, from now on, each key pressed with Ctrl, in pressed, as [its place, what it
    // types].
    notePressed() {
      probes.pressed = [];
      addEventListener("keydown", (event) => {
        if (event.ctrlKey && event.key !== "Control") {
          probes.pressed.push([event.code, event.key]);
        }
      }, { capture: true });
    },

    // Notes, from now on, in busy, each value the transcript's aria-busy takes.
    noteBusy() {
      probes.busy = [];
      new MutationObserver(() => probes.busy.push(transcript().getAttribute("aria-busy")))
        .observe(transcript(), { attributes: true });
    },

    // The page's controls, what each says, whether each is hidden and whether it can be
    // used, as one line of text.
    controls() {
      return JSON.stringify([...document.querySelectorAll("#entry-form > *, #ending > *")]
        .map((control) => [control.id, control.labels && control.labels.length
          ? control.labels[0].textContent : control.textContent.trim(), control.hidden,
        Boolean(control.disabled)]));
    },

    // What the entry field holds, whether the line about what is held out of it is hidden,
    // and whether it describes the field.
    entered() {
      const entry = byId("entry");
      return [entry.value, byId("held").hidden, entry.hasAttribute("aria-describedby")];
    },

    // The entry field's description, and what the line it names says.
    described() {
      return [byId("entry").getAttribute("aria-describedby"), byId("held").textContent];
    },

    // The transcript's box, as its left, right, top and bottom, and its scroll bar's width.
    box() {
      const view = transcript();
      const box = view.getBoundingClientRect();
      return [box.left, box.right, box.top, box.bottom, view.offsetWidth - view.clientWidth];
    },

    // Places to look at in a picture of the page: the page, the transcript and its scroll
    // bar's track.
    places() {
      const box = transcript().getBoundingClientRect();
      return { page: [2, 2], transcript: [box.left + 4, box.top + 4],
               "scroll bar's track": [box.right - 4, box.top + 8] };
    },

    // As laid out for print: whether the transcript is cut, and which controls are shown.
    printed() {
      const view = transcript();
      return [view.scrollHeight > view.clientHeight + 1, ["entry", "send", "end", "stop",
        "again"].filter((id) => byId(id).getClientRects().length > 0)];
    },

    // How many columns of characters the transcript's width holds.
    columns() {
      const view = transcript();
      const probe = document.createElement("span");
      probe.textContent = "0".repeat(80);
      view.append(probe);
      const style = getComputedStyle(view);
      const width = view.clientWidth - parseFloat(style.paddingLeft)
        - parseFloat(style.paddingRight);
      const columns = Math.floor(width / (probe.getBoundingClientRect().width / 80));
      probe.remove();
      return columns;
    },

    // Gives the control of id the focus: whether it matches :focus, whether it shows a ring,
    // whether the ring is inside the window (where no :focus matches, taken to be what
    // style.css draws, 3 pixels 2 pixels out), and whether the page scrolls sideways.
    focusRing(id) {
      const element = byId(id);
      element.focus();
      const focused = element.matches(":focus");
      const style = getComputedStyle(element);
      const reach = focused ? parseFloat(style.outlineWidth) + parseFloat(style.outlineOffset)
        : 5;
      const box = element.getBoundingClientRect();
      return [focused, style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 2,
        box.left - reach >= 0 && box.top - reach >= 0 && box.right + reach <= innerWidth
          && box.bottom + reach <= innerHeight,
        document.documentElement.scrollWidth > innerWidth];
    },

    // What axe-core, loaded in the page, finds against the rules of tags: its violations and
    // what it could not decide, each rule as its id, how many nodes and the first three.
    async axe(tags) {
      const results = await axe.run(document, { runOnly: { type: "tag", values: tags },
                                                resultTypes: ["violations", "incomplete"] });
      return [results.violations, results.incomplete].map((rules) => rules.map((rule) =>
        `${rule.id}: ${rule.nodes.length} (${rule.nodes.slice(0, 3).map((node) => node.target)})`));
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
