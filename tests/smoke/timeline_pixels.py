"""Reads a screenshot of a log tab (1600 x 800, default layout) for the
timeline test.

  bars SHOT           prints "X Y" of a point inside the tallest red bar of the
                      timeline band, or fails when the band holds no red bar
"""
import subprocess
import sys


def pixels(path):
    size = subprocess.run(["identify", "-format", "%w %h", path], check=True,
                          capture_output=True, text=True).stdout.split()
    data = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True,
                          capture_output=True).stdout
    return int(size[0]), int(size[1]), data


def at(width, data, x, y):
    i = (y * width + x) * 3
    return data[i], data[i + 1], data[i + 2]


def red(r, g, b):
    return r > 200 and g < 60 and b < 60


def bars(path):
    width, _, data = pixels(path)
    # Right of the Match column (whose dots may be red too), above the table.
    columns = {}
    for x in range(400, 1580):
        for y in range(70, 215):
            if red(*at(width, data, x, y)):
                columns.setdefault(x, []).append(y)
    if len(columns) < 10:
        print("no red bars in the timeline band", file=sys.stderr)
        return 1
    x = max(columns, key=lambda c: len(columns[c]))
    ys = columns[x]
    print(x, (min(ys) + max(ys)) // 2)
    return 0


if __name__ == "__main__":
    sys.exit({"bars": bars}[sys.argv[1]](sys.argv[2]))
