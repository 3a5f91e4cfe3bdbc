// Says so when the page's script did not run, which that script cannot say of itself.
"use strict";

addEventListener("load", () => {
  if (!globalThis.heapExplorerPage) {
    document.getElementById("status").textContent =
      "heap-explorer could not be loaded: its script, page.js, did not run.";
  }
});
