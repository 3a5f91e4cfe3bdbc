// Runs a WebAssembly module that can wait for input through the page's host, web/wasi.js,
// on all of standard input, delivered in pieces as a page delivers what its user types:
//
//     node pieces.js MODULE SEED LARGEST WAITS [--watch-data | --data-size=BYTES]
//
// SEED picks the pieces, each from 1 to LARGEST bytes long, and which reads wait, about
// WAITS in 100 of them, before they are answered. The program's output and exit status are
// passed on. --watch-data checks that nothing but the host writes to the data buffer the host
// saves the program's calls in, from one wait to the next, and ends with a line on
// standard error: {"waits": N, "changed": BYTES}. --data-size has the host believe the
// buffer holds BYTES. A run that fails ends with its message on standard error, status 70.
"use strict";

const fs = require("fs");
const path = require("path");
const wasi = require(path.join(__dirname, "..", "web", "wasi.js"));
const { output } = require(path.join(__dirname, "..", "web", "run.js"));

const [modulePath, seedText, largestText, waitsText, option = ""] = process.argv.slice(2);

// A small, fast generator of numbers from 0 up to 1, the same for the same seed.
function generator(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let mixed = Math.imul(state ^ (state >>> 15), 1 | state);
    mixed ^= mixed + Math.imul(mixed ^ (mixed >>> 7), 61 | mixed);
    return ((mixed ^ (mixed >>> 14)) >>> 0) / 4294967296;
  };
}

// Standard input, cut into pieces; a read takes from the first piece only, as from a
// terminal that has received only that much.
function pieces(data, random, largest, waits) {
  const queue = [];
  for (let offset = 0; offset < data.length;) {
    const size = 1 + Math.floor(random() * largest);
    queue.push(data.subarray(offset, offset + size));
    offset += size;
  }
  let first = 0;
  return {
    terminal: true,
    read(size) {
      let chunk = new Uint8Array(0);
      if (first < queue.length) {
        chunk = queue[first].subarray(0, size);
        queue[first] = queue[first].subarray(chunk.length);
        first += queue[first].length === 0;
      }
      if (random() * 100 < waits) {
        return new Promise((resolve) => setImmediate(() => resolve(chunk)));
      }
      return chunk;
    },
  };
}

// Has the host see the instance through exports of the watcher's own, which note where the
// host keeps the saved calls and compare that buffer, at each wait, with what the host left
// there at the wait before. The header, where Asyncify keeps its place, is left out.
const watched = { waits: 0, changed: 0 };
function watchData(dataSize) {
  const instantiate = WebAssembly.instantiate;
  WebAssembly.instantiate = async (...args) => {
    const instance = await instantiate.apply(WebAssembly, args);
    const real = instance.exports;
    const memory = () => new Uint8Array(real.memory.buffer);
    let buffer = null;
    let saved = null;
    const exports = {
      ...real,
      asyncify_start_unwind(pointer) {
        const words = new Uint32Array(real.memory.buffer, pointer, 2);
        if (saved !== null) {
          const now = memory().subarray(buffer.start, buffer.end);
          watched.changed += now.reduce((sum, byte, index) => sum + (byte !== saved[index]), 0);
        }
        buffer = { start: words[0], end: words[1] };
        watched.waits += 1;
        return real.asyncify_start_unwind(pointer);
      },
      asyncify_start_rewind(pointer) {
        saved = memory().slice(buffer.start, buffer.end);
        return real.asyncify_start_rewind(pointer);
      },
    };
    if (dataSize !== undefined) {
      // The size is read from memory, where the host is told to look for it: the buffer's
      // own first word, which the host overwrites only once it has read it.
      const start = real.heapExplorerAsyncifyData.value;
      new DataView(real.memory.buffer).setUint32(start, dataSize, true);
      exports.heapExplorerAsyncifyDataSize = new WebAssembly.Global({ value: "i32" }, start);
    }
    return { exports };
  };
}

async function main() {
  const data = fs.readFileSync(0);
  if (option === "--watch-data") {
    watchData();
  } else if (option.startsWith("--data-size=")) {
    watchData(Number(option.slice("--data-size=".length)));
  }
  const random = generator(Number(seedText));
  const module = await WebAssembly.compile(fs.readFileSync(modulePath));
  const status = await wasi.run(module, {
    stdin: pieces(data, random, Number(largestText), Number(waitsText)),
    stdout: output(1),
    stderr: output(2),
  });
  if (option === "--watch-data") {
    process.stderr.write(`${JSON.stringify(watched)}\n`);
  }
  return status;
}

main().then((status) => process.exit(status), (error) => {
  process.stderr.write(`${error.message}\n`);
  process.exit(70);
});
