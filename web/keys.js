// The keys, as at a terminal: Ctrl-D and Ctrl-C by the letter each key types, wherever
// the focus is on the page, and the keyboard kept with the program.
"use strict";

(function (page) {
  const { controlLetter } = globalThis.heapExplorerText;
  const transcript = document.getElementById("transcript");
  const entry = document.getElementById("entry");
  const stopButton = document.getElementById("stop");

  // Whether text is selected, in the field or in the transcript, for Ctrl-C to copy.
  function selected() {
    return (document.activeElement === entry && entry.selectionStart !== entry.selectionEnd)
      || String(getSelection()) !== "";
  }

  // Takes the keys, ending the input with endInput and stopping the program with stop.
  function install(endInput, stop) {
    // Ctrl-D and Ctrl-C by that letter, in every layout, wherever the focus is on the page;
    // neither is ever left to the browser.
    document.addEventListener("keydown", (event) => {
      // Ctrl with AltGr types a third letter of the key, as Ctrl+Alt does on Windows: no
      // Ctrl-letter of the program's.
      if (!event.ctrlKey || event.altKey || event.metaKey || event.shiftKey
          || event.getModifierState("AltGraph")) {
        return;
      }
      const letter = controlLetter(event.key, event.code);
      if (letter === "d") {
        event.preventDefault();
        if (entry.readOnly) {
          return;
        }
        if (page.entry.line() !== "") {
          page.entry.sendEntry(false);
        } else {
          endInput();
        }
      } else if (letter === "c" && !selected()) {
        event.preventDefault();
        if (!stopButton.disabled) {
          stop();
        }
      }
    });
    // The keyboard stays with the program when its user clicks into the transcript, or types
    // there; a click that selects text leaves it selected, to be copied.
    transcript.addEventListener("click", () => {
      if (getSelection().isCollapsed) {
        entry.focus({ preventScroll: true });
      }
    });
    transcript.addEventListener("keydown", (event) => {
      if (!event.ctrlKey && !event.altKey && !event.metaKey
          && (event.key.length === 1 || event.key === "Enter" || event.key === "Backspace")) {
        entry.focus({ preventScroll: true });
      }
    });
  }

  page.keys = { install };
}(globalThis.heapExplorer = globalThis.heapExplorer || {}));
