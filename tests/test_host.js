// The page's host, web/wasi.js: the module that can wait for input gives the bytes and
// status that the plain module gives, however its input is cut into pieces and whichever
// reads wait, and the data buffer where the host saves the program's calls is the host's
// alone. The other suites pin the plain module's output, under the same host, byte for byte.
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const test = require("node:test");
const wasi = require("../web/wasi.js");

// A module that ctest names in the environment, compiled.
function compiled(name) {
  if (!process.env[name]) {
    throw new Error(`${name} is not set: run this suite as ctest --test-dir build-wasm -R host`);
  }
  return WebAssembly.compile(fs.readFileSync(process.env[name]));
}

// The module built to wait in its reads, as the page runs it, and the module as linked.
const pausable = compiled("HEAP_EXPLORER_PAUSABLE");
const plain = compiled("HEAP_EXPLORER");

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

// Standard input cut into pieces, each from 1 to largest bytes long; a read takes from the
// first piece only, as from a terminal that has received only that much, and about waits
// in 100 reads wait before they are answered.
function inPieces(data, random, largest, waits) {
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

// Standard input whose reads return at once, all that is asked for.
function atOnce(data) {
  let offset = 0;
  return {
    terminal: false,
    read(size) {
      const chunk = data.subarray(offset, offset + size);
      offset += chunk.length;
      return chunk;
    },
  };
}

// Runs module on stdin; resolves to what it wrote on each stream, and its exit status.
async function run(module, stdin) {
  const written = { stdout: [], stderr: [] };
  const stream = (name) => ({
    terminal: false,
    write(bytes, offset, length) {
      written[name].push(Buffer.from(bytes.subarray(offset, offset + length)));
    },
  });
  const status = await wasi.run(await module, {
    stdin, stdout: stream("stdout"), stderr: stream("stderr"),
  });
  return { stdout: Buffer.concat(written.stdout).toString("latin1"),
    stderr: Buffer.concat(written.stderr).toString("latin1"), status };
}

// Checks that the module that can wait, on data as the other arguments cut it, does as the
// plain one does on all of it at once.
async function assertSame(data, ...cut) {
  const given = Buffer.from(data, "latin1");
  const wanted = await run(plain, atOnce(given));
  assert.deepEqual(await run(pausable, inPieces(given, ...cut)), wanted);
}

// Ways a position can be written on a line of its own, and entries that name none.
const POSITIONS = ["%d\n", " +%d\n", "\t0%d\r\n", "%d \n", "%d %d\n", "%dabc\n"];
const REFUSED = ["three", "25", "-1", "2147483648", "+ 3", ".5", "\xff\xfe\x00\x1b[2J",
  "9".repeat(90)];

// Input of the given number of random lines; it may end in the middle of its last line, as
// Ctrl-D does there.
function session(random, count) {
  const pick = (list) => list[Math.floor(random() * list.length)];
  let data = "";
  for (let line = 0; line < count; line += 1) {
    const position = () => String(Math.floor(random() * 25));
    data += random() < 0.25 ? `${pick(REFUSED)}\n` : pick(POSITIONS).replace(/%d/g, position);
  }
  return random() < 0.5 ? data.replace(/\n$/, "") : data;
}

// The longest a piece may be, and how many reads in a hundred wait; a piece as long as the
// input delivers it whole.
const SPLITS = [[1, 100], [1, 0], [2, 50], [7, 30], [64, 100], [4096, 50], [2 ** 30, 0],
  [2 ** 30, 100]];

for (const [largest, waits] of SPLITS) {
  test(`random sessions in pieces of at most ${largest} bytes, ${waits} in 100 reads waiting`,
    async () => {
      for (let seed = 0; seed < 6; seed += 1) {
        const random = generator(seed + largest);
        await assertSame(session(random, 1 + Math.floor(random() * 40)), random, largest,
          waits);
      }
    });
}

test("a long entry, a byte at a time", async () => {
  await assertSame(`${"9".repeat(200000)}\n3\n`, generator(1), 1, 50);
});

// Has the host see each instance through exports of the watcher's own, which note where the
// host keeps the saved calls and compare that buffer, at each wait, with what the host left
// there at the wait before; with size, it has the host believe the buffer holds that many
// bytes. The header, where Asyncify keeps its place, is left out. Gives what it saw.
function watchData(t, size) {
  const watched = { waits: 0, changed: 0 };
  const instantiate = WebAssembly.instantiate;
  t.after(() => {
    WebAssembly.instantiate = instantiate;
  });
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
    if (size !== undefined) {
      // The size is read from memory, where the host is told to look for it: the buffer's
      // own first word, which the host overwrites only once it has read it.
      const start = real.heapExplorerAsyncifyData.value;
      new DataView(real.memory.buffer).setUint32(start, size, true);
      exports.heapExplorerAsyncifyDataSize = new WebAssembly.Global({ value: "i32" }, start);
    }
    return { exports };
  };
  return watched;
}

test("the program never writes where its calls are saved", async (t) => {
  // A long entry makes the program take memory well past what it starts with, and the
  // reads in between wait.
  const watched = watchData(t);
  const { status } = await run(pausable, inPieces(
    Buffer.from(`${"7".repeat(200000)} 4 12\n${"1 2\n".repeat(50)}`), generator(3), 1000, 100));
  assert.equal(status, 0);
  assert.ok(watched.waits > 100, `only ${watched.waits} reads waited`);
  assert.equal(watched.changed, 0);
});

test("a data buffer too small says so", async (t) => {
  watchData(t, 16);
  await assert.rejects(run(pausable, inPieces(Buffer.from("3\n"), generator(1), 1, 100)), {
    message: "the program's calls do not fit in the 16 bytes kept for them while it waits "
      + "for input",
  });
});
