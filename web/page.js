// Runs heap-explorer in the page as a terminal would: its output is shown as it is
// written, each entry is echoed where it was typed, and Enter sends the line.
"use strict";

(function () {
  const transcript = document.getElementById("transcript");
  const form = document.getElementById("entry-form");
  const entry = document.getElementById("entry");
  const endButton = document.getElementById("end");
  const controls = [entry, document.getElementById("send"), endButton];
  const again = document.getElementById("again");
  const status = document.getElementById("status");
  const encoder = new TextEncoder();
  // How long the program may run on typed-ahead input before the page is drawn again.
  const SLICE_MS = 4;

  // The module, compiled once for every run.
  const compiled = WebAssembly.compile(decoded(globalThis.heapExplorerModule));

  // The bytes that base64 text stands for.
  function decoded(base64) {
    const text = atob(base64);
    const data = new Uint8Array(text.length);
    for (let index = 0; index < text.length; index += 1) {
      data[index] = text.charCodeAt(index);
    }
    return data;
  }

  // The block of the transcript that holds its last line, which is not finished yet.
  let lastLine = null;

  // Adds text to the end of the transcript, as an entry when it was typed. What ends in a
  // finished line is closed off in a block of its own, so that the browser lays out only
  // what is new, however long the transcript has grown.
  function show(text, className) {
    const cut = text.lastIndexOf("\n") + 1;
    append(text.slice(0, cut), className);
    if (cut > 0) {
      lastLine = transcript.appendChild(document.createElement("div"));
    }
    append(text.slice(cut), className);
    transcript.scrollTop = transcript.scrollHeight;
  }

  // Adds text to the transcript's last line.
  function append(text, className) {
    if (text === "") {
      return;
    }
    if (className) {
      const span = document.createElement("span");
      span.className = className;
      span.textContent = text;
      lastLine.append(span);
    } else {
      lastLine.append(text);
    }
  }

  // A stream that shows what the program writes, decoded from UTF-8, once the page is
  // next drawn.
  function screen() {
    const decoder = new TextDecoder();
    let unshown = "";
    return {
      terminal: true,
      write(bytes, offset, length) {
        unshown += decoder.decode(bytes.subarray(offset, offset + length), { stream: true });
      },
      flush() {
        show(unshown);
        unshown = "";
      },
    };
  }

  // Standard input: what was sent from the entry field, until input is ended. The program
  // waits for it in a read that returns a Promise; it also waits when it has run on what
  // was sent ahead for a while, so that the page is drawn and answers in between.
  function keyboard(output) {
    const sent = [];
    let ended = false;
    let wake = null;
    let sliceStart = performance.now();

    // Takes at most size bytes of what was sent, or nothing at its end.
    function take(size) {
      if (sent.length === 0) {
        return new Uint8Array(0);
      }
      const chunk = sent[0].subarray(0, size);
      sent[0] = sent[0].subarray(chunk.length);
      if (sent[0].length === 0) {
        sent.shift();
      }
      return chunk;
    }

    // Lets a reader that waits go on.
    function wakeReader() {
      if (wake) {
        const go = wake;
        wake = null;
        go();
      }
    }

    return {
      terminal: true,
      read(size) {
        const ready = sent.length > 0 || ended;
        if (ready && performance.now() - sliceStart < SLICE_MS) {
          return take(size);
        }
        output.flush();
        return new Promise((resolve) => {
          wake = () => {
            sliceStart = performance.now();
            resolve(take(size));
          };
          if (ready) {
            setTimeout(wakeReader);
          }
        });
      },
      send(bytes) {
        if (bytes.length > 0) {
          sent.push(bytes);
        }
        wakeReader();
      },
      end() {
        ended = true;
        wakeReader();
      },
    };
  }

  let input = null;

  // Sends what is in the entry field, after a newline when the line is complete.
  function sendEntry(line) {
    const text = entry.value + (line ? "\n" : "");
    entry.value = "";
    show(text, "entry");
    input.send(encoder.encode(text));
  }

  // Ends the program's input, as Ctrl-D does at a terminal: what is typed goes first.
  function endInput() {
    if (entry.value !== "") {
      sendEntry(false);
    }
    input.end();
  }

  // Runs the program once, from its start to its end.
  async function start() {
    lastLine = document.createElement("div");
    transcript.replaceChildren(lastLine);
    again.hidden = true;
    const output = screen();
    input = keyboard(output);
    for (const control of controls) {
      control.disabled = false;
    }
    status.textContent = "heap-explorer is running: Ctrl-D or End input ends its input.";
    entry.focus();
    let ending;
    try {
      const exitStatus = await wasi.run(await compiled, {
        stdin: input, stdout: output, stderr: output,
      });
      ending = `heap-explorer ended with status ${exitStatus}.`;
    } catch (error) {
      ending = `heap-explorer stopped: ${error.message}`;
    }
    output.flush();
    for (const control of controls) {
      control.disabled = true;
    }
    status.textContent = ending;
    again.hidden = false;
    again.focus();
  }

  form.addEventListener("submit", (event) => {
    event.preventDefault();
    sendEntry(true);
  });
  entry.addEventListener("keydown", (event) => {
    if (event.ctrlKey && !event.altKey && !event.metaKey && event.key.toLowerCase() === "d") {
      event.preventDefault();
      if (entry.value !== "") {
        sendEntry(false);
      } else {
        input.end();
      }
    }
  });
  endButton.addEventListener("click", endInput);
  again.addEventListener("click", start);
  start();
})();
