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

// The module at path, compiled; says why on standard error and exits with status 2 when
// it cannot be read or is not a WebAssembly module.
async function load(path) {
  let bytes;
  try {
    bytes = fs.readFileSync(path);
  } catch (error) {
    quit(`cannot read ${path}: ${error.code === "ENOENT" ? "no such file" : error.message}`);
  }
  try {
    return await WebAssembly.compile(bytes);
  } catch (error) {
    return quit(`${path} is not a WebAssembly module: ${error.message}`);
  }
}

// Ends the runner with one line on standard error, and status 2.
function quit(message) {
  process.stderr.write(`run.js: ${message}\n`);
  process.exit(2);
}

async function main(path) {
  if (!path) {
    quit("usage: node run.js MODULE.wasm");
  }
  const module = await load(path);
  try {
    return await wasi.run(module, { stdin: input, stdout: output(1), stderr: output(2) });
  } catch (error) {
    return quit(`${path}: ${error.message}`);
  }
}

if (require.main === module) {
  main(process.argv[2]).then((status) => process.exit(status));
}

module.exports = { output };
