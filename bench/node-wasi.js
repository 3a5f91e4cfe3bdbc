// Runs a WASI module with Node's own node:wasi, for bench/web.py to set beside the runner.
//
//     node --no-warnings node-wasi.js MODULE
"use strict";

const fs = require("fs");
const { WASI } = require("wasi");

const wasi = new WASI({ version: "preview1" });
WebAssembly.instantiate(fs.readFileSync(process.argv[2]),
                        { wasi_snapshot_preview1: wasi.wasiImport })
  .then(({ instance }) => process.exit(wasi.start(instance)));
