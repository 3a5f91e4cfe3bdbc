// The program's streams: standard output, shown in the transcript at frames, and
// standard input, what was sent from the entry field, which the program waits for.
"use strict";

(function (page) {
  // How long the program may run on input sent ahead before the page answers its user.
  const SLICE_MS = 8;
  // How often the program's output is shown at most while it runs on: showing it costs
  // WebKit some 5 ms of layout however much there is, which at every frame took half of
  // the time the program had.
  const SHOWN_EVERY_MS = 40;
  // How much of the program's output may wait to be shown.
  const UNSHOWN_MOST = 4 << 20;
  // How long the program may go on without a frame drawn before its slice ends and it waits
  // for one: WebKit and Firefox run its slices one after another, drawing a frame only every
  // 100 ms or so, and WebKit draws the next up to a display's refresh (16.7 ms) after that.
  const UNDRAWN_MOST_MS = 16;

  // A stream that shows what the program writes, decoded from UTF-8, at a frame once
  // SHOWN_EVERY_MS have passed since it was last shown, or once much of it has gathered.
  function screen() {
    const decoder = new TextDecoder();
    let unshown = new Uint8Array(4096);
    let length = 0;
    let frame = 0;
    let drawn = performance.now();
    let shown = -Infinity;
    const flush = () => {
      cancelAnimationFrame(frame);
      frame = 0;
      if (length === 0) {
        return;
      }
      shown = performance.now();
      const text = decoder.decode(unshown.subarray(0, length), { stream: true });
      length = 0;
      page.transcript.show(text);
    };
    const atFrame = () => {
      drawn = performance.now();
      if (drawn - shown >= SHOWN_EVERY_MS) {
        flush();
      } else {
        frame = requestAnimationFrame(atFrame);
      }
    };
    return {
      terminal: true,
      write(bytes, offset, size) {
        if (length + size > unshown.length) {
          const larger = new Uint8Array(Math.max(2 * unshown.length, length + size));
          larger.set(unshown.subarray(0, length));
          unshown = larger;
        }
        // Byte by byte: the program writes a line at a time, and a view of each write, to
        // copy it whole, cost every engine more than the copy (WebKit a fifth of its time).
        for (let index = 0; index < size; index += 1) {
          unshown[length + index] = bytes[offset + index];
        }
        length += size;
        if (length > UNSHOWN_MOST) {
          flush();
        } else if (frame === 0) {
          frame = requestAnimationFrame(atFrame);
        }
      },
      flush,
      // Whether it is long since a frame was drawn while its output waits, where frames
      // are drawn at all: a page out of sight draws none, and the program goes on unseen.
      undrawn: () => frame !== 0 && document.visibilityState === "visible"
        && performance.now() - drawn > UNDRAWN_MOST_MS,
    };
  }

  // Thrown into the program's run to stop it, as Ctrl-C does at a terminal.
  class Stopped extends Error {}

  // Standard input: what was sent from the entry field, until input is ended. The program
  // waits for it in a read that returns a Promise; it also waits when it has run on what
  // was sent ahead for a slice of time, so that the page draws and answers in between.
  // While it answers what was sent ahead, the transcript is marked busy, so that a screen
  // reader reads the answers once they are all there rather than a line at a time.
  function keyboard(output) {
    const sent = [];
    let first = 0;
    let ended = false;
    let stopped = false;
    let waiting = null;
    let busy = false;
    let sliceStart = performance.now();
    // Whether a message is coming to wake a read that waits: until it comes, input sent
    // leaves the waking to it, or the message would wake the next read too, at once, and
    // the program would run on without waiting for frames again.
    let wakeComing = false;
    const wakeUp = new MessageChannel();
    wakeUp.port1.onmessage = () => {
      wakeComing = false;
      wake();
    };

    // Whether there is input that a read has not taken yet, and whether a read has
    // something to return: input, or its end.
    const queued = () => first < sent.length;
    const ready = () => queued() || ended;

    // Marks the transcript busy or not.
    function setBusy(on) {
      if (busy !== on) {
        busy = on;
        page.transcript.busy(on);
      }
    }

    // Takes at most size bytes of what was sent, or nothing at its end.
    function take(size) {
      if (!queued()) {
        return new Uint8Array(0);
      }
      const chunk = sent[first].subarray(0, size);
      sent[first] = sent[first].subarray(chunk.length);
      if (sent[first].length === 0) {
        first += 1;
        if (!queued()) {
          sent.length = 0;
          first = 0;
        }
      }
      return chunk;
    }

    // Lets a read that waits go on, with what there is.
    function wake() {
      if (waiting && ready()) {
        const { resolve, size } = waiting;
        waiting = null;
        sliceStart = performance.now();
        resolve(take(size));
      }
    }

    return {
      terminal: true,
      read(size) {
        if (stopped) {
          return Promise.reject(new Stopped("stopped"));
        }
        setBusy(queued());
        if (ready() && performance.now() - sliceStart < SLICE_MS && !output.undrawn()) {
          return take(size);
        }
        if (!queued()) {
          output.flush();
        }
        return new Promise((resolve, reject) => {
          waiting = { resolve, reject, size };
          wakeComing = ready();
          if (ready() && output.undrawn()) {
            // The message comes after the frame is drawn.
            requestAnimationFrame(() => wakeUp.port2.postMessage(null));
          } else if (ready()) {
            wakeUp.port2.postMessage(null);
          }
        });
      },
      send(bytes) {
        if (!ended && bytes.length > 0) {
          sent.push(bytes);
          if (!wakeComing) {
            wake();
          }
        }
      },
      end() {
        ended = true;
        if (!wakeComing) {
          wake();
        }
      },
      // Lets go of what the run holds once it has ended: an open channel would keep its
      // listener, and with it these streams, their buffers and decoder, for ever.
      close() {
        wakeUp.port1.onmessage = null;
        wakeUp.port1.close();
        wakeUp.port2.close();
      },
      // Stops the program at once if it waits, or else at its next read, which it makes
      // within a slice.
      stop() {
        stopped = true;
        setBusy(false);
        if (waiting) {
          waiting.reject(new Stopped("stopped"));
          waiting = null;
        }
      },
    };
  }

  page.streams = { screen, keyboard, Stopped };
}(globalThis.heapExplorer = globalThis.heapExplorer || {}));
