"""Prints how many dark (text) pixels a screenshot holds in a rectangle:
dark_pixels.py PNG X0 Y0 X1 Y1."""
import subprocess
import sys

path = sys.argv[1]
x0, y0, x1, y1 = (int(v) for v in sys.argv[2:6])
data = subprocess.run(["convert", path, "-crop", f"{x1 - x0}x{y1 - y0}+{x0}+{y0}", "-depth",
                       "8", "rgb:-"], check=True, capture_output=True).stdout
print(sum(1 for i in range(0, len(data), 3) if data[i] + data[i + 1] + data[i + 2] < 250))
