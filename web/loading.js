// Shows the page's controls and says that the page is loading, which only a page whose
// scripts run does; notes which of the page's scripts were read, so that one that was read
// but defined nothing is known for cut short, not missing; and says so when the page's
// script did not run, which that script cannot say of itself.
"use strict";

// Without its scripts the page shows its notice alone; with them, its controls too.
for (const id of ["transcript", "entry-form", "ending"]) {
  document.getElementById(id).hidden = false;
}
document.getElementById("status").textContent = "Loading\u2026";
globalThis.heapExplorerScripts = {};
document.addEventListener("load", (event) => {
  if (event.target instanceof HTMLScriptElement) {
    globalThis.heapExplorerScripts[event.target.getAttribute("src")] = true;
  }
}, true);
addEventListener("load", () => {
  if (!globalThis.heapExplorerPage) {
    document.getElementById("status").textContent =
      "heap-explorer could not be loaded: its script, page.js, did not run.";
  }
});
