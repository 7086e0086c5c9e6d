"""Reads a rectangle of a screenshot: screen_probe.py PNG X0 Y0 X1 Y1 WHAT.
WHAT "dark": how many dark (text) pixels it holds; "yellow": how many of the
highlight's yellow; "red": the x of the leftmost pure red pixel (the default
search's dot), or -1; "button:SYMBOL": finds the button that shows SYMBOL
(gear, chart, floppy, down, search) the way a person does, by the shape of the
drawn symbol, and prints "X Y R,G,B": its centre and its face colour."""
import subprocess
import sys

SYMBOLA = "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf"
SYMBOLS = {"gear": "\u2699", "chart": "\U0001F4CA", "floppy": "\U0001F4BE", "down": "\u2B07",
           "search": "\U0001F50E"}
GRID = 10


def crop(path, x0, y0, x1, y1):
    width = x1 - x0
    data = subprocess.run(["convert", path, "-crop", f"{width}x{y1 - y0}+{x0}+{y0}", "+repage",
                           "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
    return [(data[i], data[i + 1], data[i + 2]) for i in range(0, len(data), 3)]


def shape(mask, width, height):
    """A glyph mask (rows of booleans) as its bounding box's aspect and the
    share of glyph pixels in each cell of a GRID x GRID raster over that box."""
    xs = [x for y in range(height) for x in range(width) if mask[y][x]]
    ys = [y for y in range(height) for x in range(width) if mask[y][x]]
    if not xs:
        return None
    bx0, bx1, by0, by1 = min(xs), max(xs) + 1, min(ys), max(ys) + 1
    w, h = bx1 - bx0, by1 - by0
    cells = []
    for gy in range(GRID):
        for gx in range(GRID):
            cx0, cx1 = bx0 + gx * w // GRID, bx0 + max((gx + 1) * w // GRID, gx * w // GRID + 1)
            cy0, cy1 = by0 + gy * h // GRID, by0 + max((gy + 1) * h // GRID, gy * h // GRID + 1)
            n = sum(1 for y in range(cy0, cy1) for x in range(cx0, cx1) if mask[y][x])
            cells.append(n / ((cx1 - cx0) * (cy1 - cy0)))
    return w / h, cells


def reference(symbol):
    out = subprocess.run(["convert", "-background", "white", "-fill", "black", "-font", SYMBOLA,
                          "-pointsize", "40", "label:" + SYMBOLS[symbol], "-trim", "+repage",
                          "-format", "%w %h\n", "-write", "info:-", "-depth", "8", "gray:-"],
                         check=True, capture_output=True).stdout
    head, data = out.split(b"\n", 1)
    width, height = (int(v) for v in head.split())
    mask = [[data[y * width + x] < 128 for x in range(width)] for y in range(height)]
    return shape(mask, width, height)


def likeness(a, b):
    aspect = min(a[0], b[0]) / max(a[0], b[0])
    cells = 1.0 - sum(abs(p - q) for p, q in zip(a[1], b[1])) / len(a[1])
    return cells * aspect


def blueish(c):
    r, g, b = c
    return b > r + 40 and b > 150


def find_button(path, x0, y0, x1, y1, symbol):
    width, height = x1 - x0, y1 - y0
    pixels = crop(path, x0, y0, x1, y1)
    at = lambda x, y: pixels[y * width + x]
    # Button faces: runs of columns that are mostly of a face colour (the
    # symbol covers only part of a column).
    face_column = [sum(1 for y in range(height) if blueish(at(x, y))) >= 8 for x in range(width)]
    buttons = []
    x = 0
    while x < width:
        if not face_column[x]:
            x += 1
            continue
        start = x
        while x < width and face_column[x]:
            x += 1
        if x - start >= 8:
            # The face's colour is the one most of the first column shows;
            # the button is the run of rows of that colour.
            column = [at(start + 1, y) for y in range(height)]
            face = max(set(column), key=column.count)
            near = lambda c: sum(abs(p - q) for p, q in zip(c, face)) <= 30
            middle = max(range(height), key=lambda y: near(column[y]) * (height - abs(2 * y - height)))
            top, bottom = middle, middle + 1
            while top > 0 and near(column[top - 1]):
                top -= 1
            while bottom < height and near(column[bottom]):
                bottom += 1
            buttons.append((start, x, top, bottom, face))
    refs = {name: reference(name) for name in SYMBOLS}
    best = None
    for start, end, top, bottom, face in buttons:
        w, h = end - start, bottom - top
        mask = [[sum(abs(p - q) for p, q in zip(at(start + i, top + j), face)) > 150
                 for i in range(w)] for j in range(h)]
        drawn = shape(mask, w, h)
        if drawn is None:
            continue
        scores = {name: likeness(drawn, ref) for name, ref in refs.items()}
        if "-v" in sys.argv:
            print(x0 + start, x0 + end, y0 + top, y0 + bottom, face,
                  {k: round(v, 2) for k, v in scores.items()}, file=sys.stderr)
        # A button shows the symbol it is most like, and clearly so.
        if max(scores, key=scores.get) != symbol or scores[symbol] < 0.55:
            continue
        if best is None or scores[symbol] > best[0]:
            best = (scores[symbol], x0 + (start + end) // 2, y0 + (top + bottom) // 2, face)
    if best is None:
        print(f"no button showing {symbol} among {len(buttons)} buttons", file=sys.stderr)
        return 1
    print(best[1], best[2], "%d,%d,%d" % best[3])
    return 0


path, what = sys.argv[1], sys.argv[6]
x0, y0, x1, y1 = (int(v) for v in sys.argv[2:6])
if what.startswith("button:"):
    sys.exit(find_button(path, x0, y0, x1, y1, what.split(":", 1)[1]))
width = x1 - x0
pixels = crop(path, x0, y0, x1, y1)
if what == "dark":
    print(sum(1 for r, g, b in pixels if r + g + b < 250))
elif what == "yellow":
    print(sum(1 for r, g, b in pixels if r > 240 and g > 240 and b < 40))
else:
    xs = [x0 + k % width for k, (r, g, b) in enumerate(pixels) if r > 230 and g < 40 and b < 40]
    print(min(xs) if xs else -1)
