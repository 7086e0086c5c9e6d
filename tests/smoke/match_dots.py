"""Compares the "Match" column of two screenshots of a log tab: after a search,
more match dots (not the grey placeholder) must be drawn than before, and the
table must hold lines at all."""
import subprocess
import sys


def pixels(path):
    size = subprocess.run(["identify", "-format", "%w %h", path], check=True,
                          capture_output=True, text=True).stdout.split()
    data = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True,
                          capture_output=True).stdout
    return int(size[0]), int(size[1]), data


# The Light theme's two row stripes and the grey "No match" placeholder. Search
# colours are random, so a dot is anything clearly apart from these three.
NOT_A_DOT = [(240, 240, 240), (225, 225, 225), (185, 185, 186)]


def is_dot(r, g, b):
    return all(max(abs(r - q[0]), abs(g - q[1]), abs(b - q[2])) > 30 for q in NOT_A_DOT)


def coloured_in_match_column(path):
    width, height, data = pixels(path)
    count = 0
    # The Match column of a log tab that fills the right of the default layout
    # (right of the "Line" column with its container stripe and level marker).
    for y in range(95, height - 10):
        for x in range(377, 395):
            i = (y * width + x) * 3
            if is_dot(data[i], data[i + 1], data[i + 2]):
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
