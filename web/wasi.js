// The WASI host that runs heap-explorer's WebAssembly module: the eight WASI calls the
// module makes, over standard streams that the caller supplies. The page runs the module
// with it, and so does the Node runner, run.js.
//
// A module built with binaryen's Asyncify may also wait: a read of standard input can stop
// it and resume it later, once input has arrived, since a page cannot wait in the middle
// of a call. A plain module runs too, on streams whose reads return at once.
"use strict";

(function (exports) {
  // WASI's error numbers, in their order; a stream reports a failure by its POSIX name
  // ("ENOSPC"), which is the same name with an E in front.
  const errorNames = ("SUCCESS 2BIG ACCES ADDRINUSE ADDRNOTAVAIL AFNOSUPPORT AGAIN ALREADY " +
    "BADF BADMSG BUSY CANCELED CHILD CONNABORTED CONNREFUSED CONNRESET DEADLK DESTADDRREQ " +
    "DOM DQUOT EXIST FAULT FBIG HOSTUNREACH IDRM ILSEQ INPROGRESS INTR INVAL IO ISCONN " +
    "ISDIR LOOP MFILE MLINK MSGSIZE MULTIHOP NAMETOOLONG NETDOWN NETRESET NETUNREACH " +
    "NFILE NOBUFS NODEV NOENT NOEXEC NOLCK NOLINK NOMEM NOMSG NOPROTOOPT NOSPC NOSYS " +
    "NOTCONN NOTDIR NOTEMPTY NOTRECOVERABLE NOTSOCK NOTSUP NOTTY NXIO OVERFLOW OWNERDEAD " +
    "PERM PIPE PROTO PROTONOSUPPORT PROTOTYPE RANGE ROFS SPIPE SRCH STALE TIMEDOUT " +
    "TXTBSY XDEV NOTCAPABLE").split(" ");
  const SUCCESS = 0;
  const EBADF = errorNames.indexOf("BADF");
  const EIO = errorNames.indexOf("IO");
  const ESPIPE = errorNames.indexOf("SPIPE");

  // What fd_fdstat_get tells of a stream: the C library takes a character device that
  // cannot seek for a terminal, and buffers a terminal's output by lines.
  const FILETYPE_UNKNOWN = 0;
  const FILETYPE_CHARACTER_DEVICE = 2;
  const RIGHTS_FD_SEEK = 1n << 2n;
  const RIGHTS_FD_TELL = 1n << 5n;
  const ALL_RIGHTS = (1n << 29n) - 1n;

  // Asyncify's states, as asyncify_get_state gives them.
  const UNWINDING = 1;
  const REWINDING = 2;

  // The WASI error number for a failure with the given POSIX name; EIO for any other.
  function errorNumber(name) {
    const number = typeof name === "string" ? errorNames.indexOf(name.replace(/^E/, "")) : -1;
    return number > 0 ? number : EIO;
  }

  // The pieces, one after another, in one array.
  function joined(pieces) {
    const data = new Uint8Array(pieces.reduce((sum, piece) => sum + piece.length, 0));
    let offset = 0;
    for (const piece of pieces) {
      data.set(piece, offset);
      offset += piece.length;
    }
    return data;
  }

  // Thrown by proc_exit to end the run with its status.
  class Exit {
    constructor(status) {
      this.status = status;
    }
  }

  // Asyncify's data buffer, which a module built with Asyncify keeps for its saved calls, as
  // its start and size in bytes; null for a module that cannot wait. The buffer is the
  // module's own memory, which its allocator never hands out: the host writes nothing
  // anywhere else. The module exports where the buffer starts, and where the number of its
  // bytes is kept.
  function asyncifyDataOf(exports, memory) {
    if (typeof exports.asyncify_get_state !== "function") {
      return null;
    }
    if (!(exports.heapExplorerAsyncifyData instanceof WebAssembly.Global)
        || !(exports.heapExplorerAsyncifyDataSize instanceof WebAssembly.Global)) {
      throw new Error("this module can wait for input but exports no data buffer for Asyncify");
    }
    const size = new DataView(memory.buffer).getUint32(
      exports.heapExplorerAsyncifyDataSize.value, true);
    return { start: exports.heapExplorerAsyncifyData.value, size };
  }

  // Runs the module's program to its end on the given streams; resolves to its exit status.
  //
  // streams.stdin.read(size) returns what it has, at most size bytes, as a Uint8Array
  // (empty at end of input), or a Promise of that when it must wait; it reports a failure
  // by throwing an object whose code is a POSIX name ("ECONNRESET"). The write(bytes,
  // offset, length) of streams.stdout and streams.stderr writes all of those length bytes
  // of bytes, or throws so. A stream that is a terminal has terminal: true.
  async function run(module, streams) {
    const byDescriptor = [streams.stdin, streams.stdout, streams.stderr];
    let memory = null;
    let instance = null;
    // Where a module that can wait saves its calls while it does, or null.
    let asyncifyData = null;
    // What the read that stopped the module waits for, and then what it got.
    let arrived = null;

    // Views of the memory, made anew only when the memory has grown.
    let memoryView = null;
    let memoryArray = null;
    const view = () => {
      if (memoryView === null || memoryView.buffer !== memory.buffer) {
        memoryView = new DataView(memory.buffer);
        memoryArray = new Uint8Array(memory.buffer);
      }
      return memoryView;
    };
    const memoryBytes = () => {
      view();
      return memoryArray;
    };
    const bytes = (pointer, length) => memoryBytes().subarray(pointer, pointer + length);

    // The pieces of a WASI list of buffers (iovec) that are not empty, as byte arrays over
    // the memory.
    function buffers(iovs, count) {
      const list = [];
      for (let index = 0; index < count; index += 1) {
        const length = view().getUint32(iovs + 8 * index + 4, true);
        if (length > 0) {
          list.push(bytes(view().getUint32(iovs + 8 * index, true), length));
        }
      }
      return list;
    }

    // Copies what was read into the pieces of the buffers, and stores how much that was.
    function deliver(data, pieces, readPointer) {
      let offset = 0;
      for (const buffer of pieces) {
        const part = data.subarray(offset, offset + buffer.length);
        buffer.set(part);
        offset += part.length;
      }
      view().setUint32(readPointer, offset, true);
      return SUCCESS;
    }

    // Stops the module until input arrives: it returns from _start, and is resumed below.
    // The calls it was in are saved in the data buffer, after the two words that say where
    // they start and where the buffer ends.
    function waitFor(promise) {
      if (asyncifyData === null) {
        throw new Error("this module cannot wait for input: it was built without Asyncify");
      }
      arrived = promise;
      const bounds = new Int32Array(memory.buffer, asyncifyData.start, 2);
      bounds[0] = asyncifyData.start + 8;
      bounds[1] = asyncifyData.start + asyncifyData.size;
      instance.exports.asyncify_start_unwind(asyncifyData.start);
    }

    const calls = {
      fd_read(fd, iovs, count, readPointer) {
        if (fd !== 0) {
          return EBADF;
        }
        const pieces = buffers(iovs, count);
        let data;
        if (asyncifyData !== null && instance.exports.asyncify_get_state() === REWINDING) {
          // Back in the read that stopped the module, with what it waited for.
          instance.exports.asyncify_stop_rewind();
          data = arrived;
        } else {
          const size = pieces.reduce((sum, buffer) => sum + buffer.length, 0);
          try {
            data = streams.stdin.read(size);
          } catch (error) {
            return errorNumber(error.code);
          }
          if (data instanceof Promise) {
            waitFor(data);
            return SUCCESS;
          }
        }
        return deliver(data, pieces, readPointer);
      },

      fd_write(fd, iovs, count, writtenPointer) {
        const stream = fd === 1 || fd === 2 ? byDescriptor[fd] : null;
        if (!stream) {
          return EBADF;
        }
        // The C library hands over what it had buffered and what comes after it as two
        // pieces, one of them mostly empty; they reach the stream as one, as a single
        // write(2) would. A lone piece is written from the memory itself: this is the
        // call the program makes most.
        const pieces = buffers(iovs, count);
        let data = memoryBytes();
        let offset = 0;
        let length = 0;
        if (pieces.length === 1) {
          offset = pieces[0].byteOffset;
          length = pieces[0].length;
        } else if (pieces.length > 1) {
          data = joined(pieces);
          length = data.length;
        }
        try {
          if (length > 0) {
            stream.write(data, offset, length);
          }
        } catch (error) {
          return errorNumber(error.code);
        }
        view().setUint32(writtenPointer, length, true);
        return SUCCESS;
      },

      fd_fdstat_get(fd, statPointer) {
        const stream = byDescriptor[fd];
        if (!stream) {
          return EBADF;
        }
        const fileType = stream.terminal ? FILETYPE_CHARACTER_DEVICE : FILETYPE_UNKNOWN;
        const rights = stream.terminal ? ALL_RIGHTS & ~(RIGHTS_FD_SEEK | RIGHTS_FD_TELL)
          : ALL_RIGHTS;
        bytes(statPointer, 24).fill(0);
        view().setUint8(statPointer, fileType);
        view().setBigUint64(statPointer + 8, rights, true);
        view().setBigUint64(statPointer + 16, rights, true);
        return SUCCESS;
      },

      // The streams are read and written in order only.
      fd_seek(fd) {
        return byDescriptor[fd] ? ESPIPE : EBADF;
      },

      fd_close(fd) {
        return byDescriptor[fd] ? SUCCESS : EBADF;
      },

      // The program is given no environment.
      environ_sizes_get(countPointer, sizePointer) {
        view().setUint32(countPointer, 0, true);
        view().setUint32(sizePointer, 0, true);
        return SUCCESS;
      },

      environ_get() {
        return SUCCESS;
      },

      proc_exit(status) {
        throw new Exit(status);
      },
    };

    instance = await WebAssembly.instantiate(module, { wasi_snapshot_preview1: calls });
    memory = instance.exports.memory;
    asyncifyData = asyncifyDataOf(instance.exports, memory);
    try {
      for (;;) {
        instance.exports._start();
        if (asyncifyData === null || instance.exports.asyncify_get_state() !== UNWINDING) {
          return 0;
        }
        // Asyncify finds out only now that the calls it saved overran their buffer.
        const [end, dataEnd] = new Int32Array(memory.buffer, asyncifyData.start, 2);
        if (end > dataEnd) {
          throw new Error(`the program's calls do not fit in the ${asyncifyData.size} bytes ` +
            "kept for them while it waits for input");
        }
        instance.exports.asyncify_stop_unwind();
        arrived = await arrived;
        instance.exports.asyncify_start_rewind(asyncifyData.start);
      }
    } catch (error) {
      if (error instanceof Exit) {
        return error.status;
      }
      throw error;
    }
  }

  exports.run = run;
})(typeof module === "object" ? module.exports : (globalThis.wasi = {}));
