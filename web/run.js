#!/usr/bin/env node
// Runs heap-explorer's WebAssembly module as a console program, with Node alone:
//
//     node web/run.js heap-explorer.wasm
//
// Standard input is read as it arrives, a piece at a time as the program asks, whether
// it is a terminal, a pipe or a file, and the program waits for it as a native one does;
// output is written at once. The exit status, and the messages for streams that fail,
// are the program's own.
"use strict";

const fs = require("fs");
const tty = require("tty");
const wasi = require("./wasi.js");

// A stream that writes to fd, all of each piece before it returns.
function output(fd) {
  return {
    terminal: tty.isatty(fd),
    write(bytes, offset, length) {
      for (let done = 0; done < length;) {
        done += fs.writeSync(fd, bytes, offset + done, length - done);
      }
    },
  };
}

// Standard input, read as the native program reads it: what has arrived, waiting for it
// when nothing has.
const input = {
  terminal: tty.isatty(0),
  buffer: Buffer.alloc(0),
  read(size) {
    if (this.buffer.length < size) {
      this.buffer = Buffer.alloc(size);
    }
    return this.buffer.subarray(0, fs.readSync(0, this.buffer, 0, size, null));
  },
};

async function main(path) {
  if (!path) {
    process.stderr.write("usage: node run.js MODULE.wasm\n");
    return 2;
  }
  const module = await WebAssembly.compile(fs.readFileSync(path));
  return wasi.run(module, { stdin: input, stdout: output(1), stderr: output(2) });
}

main(process.argv[2]).then((status) => process.exit(status));
