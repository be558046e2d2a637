#!/usr/bin/env python3
"""Reads a screenshot of the Standalone app and answers questions about the
editor inside it, from pixels only.

  locate SHOT               prints "x y scale": the editor's top-left on the
                            screen and its scale, found from the detector
                            display (a flat 0F1012 area at design (16, 42),
                            568 x 186 design pixels)
  panel SHOT X Y SCALE      exits 0 when the settings card is shown over the
                            dimmed editor, 1 otherwise
  pixel SHOT X Y            prints the colour at a screen point
"""

import subprocess
import sys

WELL = (0x0F, 0x10, 0x12)


def load(path):
    data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True, capture_output=True).stdout
    # P6 header: magic, width, height, maxval, each followed by white space.
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    pos += 1
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[pos:]


class Shot:
    def __init__(self, path):
        self.width, self.height, self.rgb = load(path)

    def at(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.rgb[i:i + 3])


def near(a, b, tolerance):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


def locate(shot):
    """The row with the longest run of the well colour crosses the detector
    display; its length gives the scale, its ends and the top of the display
    give the editor's origin."""
    best = None
    for y in range(0, shot.height, 2):
        x = 0
        while x < shot.width:
            if near(shot.at(x, y), WELL, 1):
                start = x
                while x < shot.width and near(shot.at(x, y), WELL, 1):
                    x += 1
                if best is None or x - start > best[2]:
                    best = (start, y, x - start)
            else:
                x += 1
    if best is None or best[2] < 400:
        return None

    left, row, run = best
    # The flat fill spans the 568-wide frame less its one-pixel outline.
    scale = run / 566.0

    # Up through a band of columns in the middle, clear of the selector and
    # the chips, so a dash of the threshold line cannot stop the scan.
    band = range(left + run // 2, left + run // 2 + 13)
    top = row
    while top > 0 and any(near(shot.at(c, top - 1), WELL, 1) for c in band):
        top -= 1

    return round(left - 17 * scale), round(top - 43 * scale), scale


def panel_shown(shot, ox, oy, scale):
    def design(x, y):
        return shot.at(round(ox + x * scale), round(oy + y * scale))

    card = design(300, 200)         # empty band of the 420 x 438 card
    outside = design(50, 300)       # the dimmed controls panel
    display = design(40, 120)       # the dimmed detector display
    card_ok = 0x1C <= card[0] <= 0x2E and 0x1C <= card[2] <= 0x36
    dimmed = max(outside) <= 0x10 and max(display) <= 0x10
    print("card", card, "outside", outside, "display", display)
    return card_ok and dimmed


def main():
    command, path = sys.argv[1], sys.argv[2]
    shot = Shot(path)
    if command == "locate":
        found = locate(shot)
        if found is None:
            print("editor not found", file=sys.stderr)
            return 1
        print("%d %d %.4f" % found)
        return 0
    if command == "panel":
        ox, oy, scale = int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
        return 0 if panel_shown(shot, ox, oy, scale) else 1
    if command == "pixel":
        print("%02x%02x%02x" % shot.at(int(sys.argv[3]), int(sys.argv[4])))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
