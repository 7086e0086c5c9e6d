"""Reads a rectangle of a screenshot: screen_probe.py PNG X0 Y0 X1 Y1 WHAT.
WHAT "dark": how many dark (text) pixels it holds; "yellow": how many of the
highlight's yellow; "red": the x of the leftmost pure red pixel (the default
search's dot), or -1."""
import subprocess
import sys

path, what = sys.argv[1], sys.argv[6]
x0, y0, x1, y1 = (int(v) for v in sys.argv[2:6])
width = x1 - x0
data = subprocess.run(["convert", path, "-crop", f"{width}x{y1 - y0}+{x0}+{y0}", "-depth", "8",
                       "rgb:-"], check=True, capture_output=True).stdout
pixels = [(data[i], data[i + 1], data[i + 2]) for i in range(0, len(data), 3)]
if what == "dark":
    print(sum(1 for r, g, b in pixels if r + g + b < 250))
elif what == "yellow":
    print(sum(1 for r, g, b in pixels if r > 240 and g > 240 and b < 40))
else:
    xs = [x0 + k % width for k, (r, g, b) in enumerate(pixels) if r > 230 and g < 40 and b < 40]
    print(min(xs) if xs else -1)
