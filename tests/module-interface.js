// Prints what the WebAssembly module named first imports and exports, as Node reads them:
// a JSON array of WebAssembly.Module.imports and WebAssembly.Module.exports.
"use strict";
const wasm = new WebAssembly.Module(require("fs").readFileSync(process.argv[2]));
console.log(JSON.stringify([WebAssembly.Module.imports(wasm),
                            WebAssembly.Module.exports(wasm)]));
