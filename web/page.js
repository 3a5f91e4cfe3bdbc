// Runs heap-explorer in the page as a terminal would: its output is shown as it is
// written, each entry is echoed where it was typed, Enter sends the line, Ctrl-D ends the
// input and Ctrl-C stops the program. This is its start and its run; the scripts that
// index.html runs between the module's and this one are the page's other parts, each of
// one concern, as web/page-files lists them.
"use strict";

(function () {
  // The first part that did not run: each defines itself by its name, and text.js, which
  // Node loads too, under a name of its own.
  const scripts = [...document.querySelectorAll("script[src]")]
    .map((script) => script.getAttribute("src"));
  const defined = (name) => (name === "text.js" ? globalThis.heapExplorerText
    : (globalThis.heapExplorer || {})[name.replace(/\.js$/, "")]);
  const missing = scripts.slice(scripts.indexOf("heap-explorer.wasm.js") + 1,
    scripts.indexOf("page.js")).find((name) => typeof defined(name) !== "object");
  if (missing) {
    document.getElementById("status").textContent =
      `heap-explorer could not be loaded: its script, ${missing}, did not run.`;
    globalThis.heapExplorerPage = true;
    return;
  }
  const { transcript, streams, entry, keys } = globalThis.heapExplorer;
  const form = document.getElementById("entry-form");
  const field = document.getElementById("entry");
  const sendButton = document.getElementById("send");
  const endButton = document.getElementById("end");
  const stopButton = document.getElementById("stop");
  const again = document.getElementById("again");
  const status = document.getElementById("status");
  let input = null;
  let output = null;

  // Ends the program's input, as Ctrl-D does on an empty line at a terminal: nothing typed
  // from now on is read, and what is still queued is answered first.
  function endInput() {
    entry.afterSent(() => input.end());
    field.readOnly = true;
    sendButton.disabled = true;
    endButton.disabled = true;
    field.focus();
  }

  // Enables or disables the controls of a running program.
  function running(on) {
    field.readOnly = !on;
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
    transcript.clear();
    entry.setLine("", 0);
    again.hidden = true;
    output = streams.screen();
    input = streams.keyboard(output);
    entry.connect(input, output);
    running(true);
    // An unstyled page still works, but looks broken.
    const unstyled = getComputedStyle(document.documentElement).getPropertyValue("--gap") === ""
      ? "Its style sheet, style.css, did not load. " : "";
    status.textContent = `${unstyled}heap-explorer is running. Ctrl-D or End input ends its ` +
      "input; Ctrl-C or Stop stops it.";
    field.focus();
    let ending;
    try {
      const exitStatus = await wasi.run(compiled, { stdin: input, stdout: output, stderr: output });
      output.flush();
      ending = `heap-explorer ended with status ${exitStatus}.`;
    } catch (error) {
      output.flush();
      if (error instanceof streams.Stopped) {
        transcript.show("^C", "entry");
        ending = "heap-explorer was stopped.";
      } else {
        // The real cause, for whoever looks.
        console.error(error);
        ending = "heap-explorer failed while running; the browser's console says why.";
      }
    }
    input.close();
    // What was pasted and not yet sent goes with the run, as an interrupt drops it.
    entry.drop();
    transcript.busy(false);
    const hadFocus = form.contains(document.activeElement);
    running(false);
    status.textContent = ending;
    again.hidden = false;
    // The entry field keeps the keyboard, so that keys meant for the program do nothing,
    // and Run again is a Tab away.
    if (hadFocus || document.activeElement === document.body) {
      field.focus();
    }
  }

  form.addEventListener("submit", (event) => {
    event.preventDefault();
    if (!field.readOnly) {
      entry.sendEntry(true);
    }
    field.focus();
  });
  endButton.addEventListener("click", () => {
    if (entry.line() !== "") {
      entry.sendEntry(false);
    }
    endInput();
  });
  keys.install(endInput, () => input.stop());
  stopButton.addEventListener("click", () => input.stop());
  globalThis.heapExplorerPage = true;

  compile().then((compiled) => {
    again.addEventListener("click", () => start(compiled));
    start(compiled);
  }, (error) => {
    status.textContent = `heap-explorer could not be loaded: ${error.message}.`;
  });
})();

