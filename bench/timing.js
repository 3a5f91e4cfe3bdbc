// Notes, in the page, when the transcript first ends with a prompt, and when each entry was
// sent: the times are the page's own, from the start of its loading. bench/web.py has the
// browser run it before the page's own scripts.
"use strict";

globalThis.timing = { prompts: [], sent: [] };
addEventListener("submit", () => timing.sent.push(performance.now()), true);
addEventListener("DOMContentLoaded", () => {
  const transcript = document.getElementById("transcript");
  new MutationObserver(() => {
    if (transcript.textContent.endsWith(": ")) {
      timing.prompts.push(performance.now());
    }
  }).observe(transcript, { childList: true, characterData: true, subtree: true });
});
