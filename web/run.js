#!/usr/bin/env node
// Runs heap-explorer's WebAssembly module as a console program, with Node alone:
//
//     node web/run.js heap-explorer.wasm
//
// Standard input is read as it arrives, a piece at a time as the program asks, whether
// it is a terminal, a pipe or a file; output is written at once. The exit status, and the
// messages for streams that fail, are the program's own.
"use strict";

const fs = require("fs");
const tty = require("tty");
const wasi = require("./wasi.js");

// A stream that writes to fd, all of each piece before it returns.
function output(fd) {
  return {
    terminal: tty.isatty(fd),
    write(bytes) {
      for (let offset = 0; offset < bytes.length;) {
        offset += fs.writeSync(fd, bytes, offset);
      }
    },
  };
}

// Standard input, read in the background so that Node's one thread never blocks on it.
const input = {
  terminal: tty.isatty(0),
  read(size) {
    const buffer = Buffer.alloc(size);
    return new Promise((resolve, reject) => {
      fs.read(0, buffer, 0, size, null, (error, length) => {
        if (error) {
          reject(error);
        } else {
          resolve(buffer.subarray(0, length));
        }
      });
    });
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
