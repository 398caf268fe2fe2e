#!/usr/bin/env python3
"""Reads a screenshot (as PPM from ImageMagick) and answers questions about its pixels.

  screen.py count <image.ppm> <x0> <y0> <x1> <y1> <rgb-low> <rgb-high>
      how many pixels of the box have every channel between the two colours (e.g. a0a0e0 d0c0ff)
  screen.py spread <image.ppm>
      the standard deviation of the grey level, to tell a drawn screen from an empty one
"""
import sys


def read_ppm(path):
    with open(path, "rb") as handle:
        data = handle.read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    if fields[0] != b"P6" or int(fields[3]) != 255:
        raise SystemExit(f"{path}: not an 8-bit binary PPM image")
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[at + 1:at + 1 + width * height * 3]


def colour(text):
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


def main():
    command, path = sys.argv[1], sys.argv[2]
    width, height, pixels = read_ppm(path)
    if command == "count":
        x0, y0, x1, y1 = (int(v) for v in sys.argv[3:7])
        low, high = colour(sys.argv[7]), colour(sys.argv[8])
        total = 0
        for y in range(max(0, y0), min(height, y1)):
            row = y * width * 3
            for x in range(max(0, x0), min(width, x1)):
                p = pixels[row + x * 3:row + x * 3 + 3]
                if all(low[i] <= p[i] <= high[i] for i in range(3)):
                    total += 1
        print(total)
    elif command == "spread":
        greys = pixels[1::3]  # the green channel is close enough to the grey level
        mean = sum(greys) / len(greys)
        print(round((sum((g - mean) ** 2 for g in greys) / len(greys)) ** 0.5, 2))
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
