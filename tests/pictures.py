"""What the page suite reads of the pictures and documents that a browser makes of the
page: a pixel of a PNG screenshot and the text it keeps, the pages of a PDF print, and how
light a colour is."""

import re
import struct
import zlib


def png_pixel(data, x, y):
    """The red, green and blue of the pixel at x, y of a PNG picture of 8-bit RGB or RGBA."""
    width, height, depth, kind = struct.unpack(">IIBB", data[16:26])
    if depth != 8 or kind not in (2, 6):
        raise AssertionError(f"a PNG picture of depth {depth} and colour type {kind}")
    size = 3 if kind == 2 else 4
    chunks, at = [], 8
    while at < len(data):
        length, name = struct.unpack(">I4s", data[at:at + 8])
        if name == b"IDAT":
            chunks.append(data[at + 8:at + 8 + length])
        at += 12 + length
    raw = zlib.decompress(b"".join(chunks))
    stride = width * size
    previous = bytearray(stride)
    for row in range(y + 1):
        line = raw[row * (stride + 1):(row + 1) * (stride + 1)]
        kind, line = line[0], bytearray(line[1:])
        for at in range(stride):
            left = line[at - size] if at >= size else 0
            up = previous[at]
            corner = previous[at - size] if at >= size else 0
            if kind == 1:
                line[at] = (line[at] + left) & 0xFF
            elif kind == 2:
                line[at] = (line[at] + up) & 0xFF
            elif kind == 3:
                line[at] = (line[at] + (left + up) // 2) & 0xFF
            elif kind == 4:
                guess = left + up - corner
                nearest = min((abs(guess - left), 0, left), (abs(guess - up), 1, up),
                              (abs(guess - corner), 2, corner))[2]
                line[at] = (line[at] + nearest) & 0xFF
        previous = line
    return tuple(previous[x * size:x * size + 3])


def png_chunks(data):
    """The chunks of a PNG picture, each as its type and its data."""
    chunks, at = [], 8
    while at < len(data):
        length, name = struct.unpack(">I4s", data[at:at + 8])
        chunks.append((name, data[at + 8:at + 8 + length]))
        at += 12 + length
    return chunks


def png_text(data, key):
    """The text that a PNG picture keeps under key, in a tEXt chunk; None without one."""
    for name, content in png_chunks(data):
        if name == b"tEXt" and content.startswith(key.encode("latin-1") + b"\0"):
            return content[len(key) + 1:].decode("latin-1")
    return None


def with_png_text(data, key, text):
    """A PNG picture with text kept under key, in a tEXt chunk before its end."""
    content = key.encode("latin-1") + b"\0" + text.encode("latin-1")
    chunk = (struct.pack(">I", len(content)) + b"tEXt" + content
             + struct.pack(">I", zlib.crc32(b"tEXt" + content)))
    end = data.rindex(b"IEND") - 4
    return data[:end] + chunk + data[end:]


def pdf_pages(data):
    """How many pages a PDF document has, as its page tree counts them, in object streams
    too."""
    texts = [data]
    for stream in re.findall(rb"stream\r?\n(.*?)endstream", data, re.S):
        try:
            texts.append(zlib.decompress(stream))
        except zlib.error:
            pass
    return max(int(count) for text in texts for count in re.findall(rb"/Count\s*(\d+)", text))


def brightness(colour):
    """How light a colour of red, green and blue is, from 0 for black to 1 for white."""
    red, green, blue = colour
    return (0.2126 * red + 0.7152 * green + 0.0722 * blue) / 255
