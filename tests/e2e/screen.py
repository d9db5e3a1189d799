#!/usr/bin/env python3
"""Reads a window screenshot for the end-to-end tests: where things are and what they say.

  screen.py top PNG R,G,B X             first row (below the menu bar) whose pixel at column X is the colour
  screen.py lowest-run PNG R,G,B X0 X1 MINLEN   centre "x y" of the lowest run of the colour in columns X0..X1
  screen.py count PNG R,G,B X0 Y0 X1 Y1 pixels of the colour in the box
  screen.py text PNG X0 Y0 X1 Y1           the text in the box, read by tesseract (scaled up, made dark on light)
  screen.py text-bw PNG X0 Y0 X1 Y1        the same, read once more cut to black and white
"""
import os
import subprocess
import sys

MENU_BAR = 30
TOLERANCE = 6
# tesseract's worker threads spin for a core each: on a busy machine one image then takes minutes
ONE_THREAD = {**os.environ, "OMP_THREAD_LIMIT": "1"}


def pixels(png):
    size = subprocess.run(["identify", "-format", "%w %h", png], capture_output=True, text=True, check=True).stdout
    w, h = map(int, size.split())
    raw = subprocess.run(["convert", png, "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
    return w, h, raw


def near(raw, w, x, y, rgb):
    i = (y * w + x) * 3
    return all(abs(raw[i + k] - rgb[k]) <= TOLERANCE for k in range(3))


def colour(text):
    return tuple(int(v) for v in text.split(","))


def main(args):
    cmd, png = args[0], args[1]
    if cmd in ("text", "text-bw"):
        x0, y0, x1, y1 = map(int, args[2:6])
        crop = f"{x1 - x0}x{y1 - y0}+{x0}+{y0}"
        # text-bw also reads it cut to black and white, which finds text on lighter buttons
        for extra in ([], ["-threshold", "60%"]) if cmd == "text-bw" else ([],):
            subprocess.run(["convert", png, "-crop", crop, "+repage", "-resize", "300%", "-colorspace", "Gray", "-negate",
                            *extra, png + ".ocr.png"], check=True)
            print(subprocess.run(["tesseract", png + ".ocr.png", "-", "--psm", "6"], capture_output=True, text=True,
                                 env=ONE_THREAD).stdout)
        return 0
    w, h, raw = pixels(png)
    rgb = colour(args[2])
    if cmd == "top":
        x = int(args[3])
        for y in range(MENU_BAR, h):
            if near(raw, w, x, y, rgb):
                print(y)
                return 0
        return 1
    if cmd == "lowest-run":
        x0, x1, minlen = map(int, args[3:6])
        for y in range(h - 1, MENU_BAR, -1):
            run = 0
            for x in range(x0, x1 + 1):
                run = run + 1 if near(raw, w, x, y, rgb) else 0
                if run >= minlen:
                    end = x
                    while end + 1 <= x1 and near(raw, w, end + 1, y, rgb):
                        end += 1
                    # centre of the shape: walk up its left edge (clear of any text) while the colour goes on
                    start = x - minlen + 1
                    edge, top = start + 4, y
                    while top - 1 > MENU_BAR and near(raw, w, edge, top - 1, rgb):
                        top -= 1
                    print((start + end) // 2, (top + y) // 2)
                    return 0
        return 1
    if cmd == "count":
        x0, y0, x1, y1 = map(int, args[3:7])
        print(sum(1 for y in range(y0, y1) for x in range(x0, x1) if near(raw, w, x, y, rgb)))
        return 0
    return 2


sys.exit(main(sys.argv[1:]))
