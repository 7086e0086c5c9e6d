"""Compares the "Match" column of two screenshots of a log tab: after a search,
more coloured (not grey) dots must be drawn than before, and the table must
hold lines at all."""
import subprocess
import sys


def pixels(path):
    size = subprocess.run(["identify", "-format", "%w %h", path], check=True,
                          capture_output=True, text=True).stdout.split()
    data = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True,
                          capture_output=True).stdout
    return int(size[0]), int(size[1]), data


def coloured_in_match_column(path):
    width, height, data = pixels(path)
    count = 0
    # The Match column of a log tab that fills the right of the default layout.
    for y in range(95, height - 10):
        for x in range(362, 380):
            i = (y * width + x) * 3
            r, g, b = data[i], data[i + 1], data[i + 2]
            # The grey placeholder has equal channels; the palest search colour
            # (a steel blue) still differs by about 58.
            if max(r, g, b) - min(r, g, b) > 30:
                count += 1
    return count


def content_is_drawn(path):
    width, height, data = pixels(path)
    dark = 0
    for y in range(95, height - 10, 3):
        for x in range(410, 1200, 3):
            i = (y * width + x) * 3
            if data[i] + data[i + 1] + data[i + 2] < 200:
                dark += 1
    return dark > 500


before, after = sys.argv[1], sys.argv[2]
if not content_is_drawn(before):
    sys.exit("no log lines are drawn")
b, a = coloured_in_match_column(before), coloured_in_match_column(after)
print(f"coloured match pixels: before {b}, after {a}")
if a <= b + 50:
    sys.exit("the search drew no new match dots")
