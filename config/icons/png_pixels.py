#!/usr/bin/env python3
"""Writes a C source carrying the pixels of a PNG image as RGBA bytes, rows top to bottom.

    png_pixels.py <image.png> <out.c> <symbol>

Reads what rsvg-convert writes: 8-bit RGBA or RGB, not interlaced. Anything else is refused
with a build error rather than guessed at.
"""
import struct
import sys
import zlib


def fail(text):
    raise SystemExit(f"png_pixels.py: {text}")


def chunks(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail("not a PNG image")
    at = 8
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if len(body) != length:
            fail("the image is cut short")
        yield kind, body
        at += 12 + length


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def decode(data):
    header, packed = None, b""
    for kind, body in chunks(data):
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            packed += body
    if header is None:
        fail("the image has no header")
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        fail(f"unsupported image (depth {depth}, colour type {colour}, interlace {interlace})")
    channels = 4 if colour == 6 else 3
    stride = width * channels
    raw = zlib.decompress(packed)
    if len(raw) != height * (stride + 1):
        fail("the image data has the wrong size")
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - channels] if x >= channels else 0
            up = previous[x]
            corner = previous[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + left) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + up) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                line[x] = (line[x] + paeth(left, up, corner)) & 0xFF
            elif kind != 0:
                fail(f"unknown row filter {kind}")
        rows.append(line)
        previous = line
    pixels = bytearray()
    for line in rows:
        if channels == 4:
            pixels += line
        else:
            for x in range(width):
                pixels += line[x * 3:x * 3 + 3] + b"\xff"
    return width, height, bytes(pixels)


def main():
    source, out, symbol = sys.argv[1:4]
    width, height, pixels = decode(open(source, "rb").read())
    lines = [",".join(f"0x{b:02x}" for b in pixels[i:i + 16]) for i in range(0, len(pixels), 16)]
    with open(out, "w") as handle:
        handle.write(f"/* Generated from {source}; do not edit. */\n")
        handle.write(f"const unsigned char {symbol}[] = {{\n" + ",\n".join(lines) + "\n};\n")
        handle.write(f"const unsigned int {symbol}_width = {width}u;\n")
        handle.write(f"const unsigned int {symbol}_height = {height}u;\n")


if __name__ == "__main__":
    main()
