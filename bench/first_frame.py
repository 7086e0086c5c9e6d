"""Starts a program under the X display in $DISPLAY and reports how long it took
from the start to its first mapped window, to the first paint into it (the
first time the window's centre is no longer black: start Xvfb with -br, so
only something drawn lights it) and to its first frame (the first time the
menu bar's corner holds more than two colours: text, not a plain fill), and
the CPU time its threads had used by the first frame (what a loaded machine
does not change much). Ends the program with SIGTERM.

  first_frame.py PROGRAM [ARGS...]   prints "MAP_MS FRAME_MS CPU_MS PAINT_MS"
"""
import os
import ctypes
import ctypes.util
import signal
import subprocess
import sys
import time

x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XPending.argtypes = [ctypes.c_void_p]
x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
x11.XGetImage.restype = ctypes.c_void_p
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                          ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("rest", ctypes.c_byte * 256)]


class XImage(ctypes.Structure):  # the leading fields and the function table
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("rest", ctypes.c_byte * 64),
                ("create_image", ctypes.c_void_p), ("destroy_image", ctypes.c_void_p),
                ("get_pixel", ctypes.c_void_p)]


x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                     ctypes.POINTER(XWindowAttributes)]
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
ignore_errors = ERROR_HANDLER(lambda display, event: 0)
x11.XSetErrorHandler(ignore_errors)

SUBSTRUCTURE_NOTIFY = 1 << 19
MAP_NOTIFY = 19
Z_PIXMAP = 2
ALL_PLANES = 0xFFFFFFFF
GET_PIXEL = ctypes.CFUNCTYPE(ctypes.c_ulong, ctypes.c_void_p, ctypes.c_int, ctypes.c_int)
DESTROY_IMAGE = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)


def centre_pixel(display, window, width, height):
    image = x11.XGetImage(display, window, width // 2, height // 2, 1, 1, ALL_PLANES, Z_PIXMAP)
    if not image:
        return 0
    img = XImage.from_address(image)
    pixel = GET_PIXEL(img.get_pixel)(image, 0, 0)
    DESTROY_IMAGE(img.destroy_image)(image)
    return pixel


CORNER_W, CORNER_H = 240, 24


def corner_colours(display, window):
    """How many distinct pixel values the window's top-left corner holds."""
    image = x11.XGetImage(display, window, 0, 0, CORNER_W, CORNER_H, ALL_PLANES, Z_PIXMAP)
    if not image:
        return 0
    img = XImage.from_address(image)
    bytes_per_line = ctypes.c_int.from_address(image + 44).value
    data = ctypes.string_at(img.data, bytes_per_line * CORNER_H)
    DESTROY_IMAGE(img.destroy_image)(image)
    rows = (memoryview(data)[y * bytes_per_line:y * bytes_per_line + CORNER_W * 4].cast("I")
            for y in range(CORNER_H))
    return len({pixel for row in rows for pixel in row})


def cpu_ms(pid):
    """CPU time the process has used so far, all its threads (ended ones too)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])  # utime, stime
    return ticks * 1000 / os.sysconf("SC_CLK_TCK")


def main():
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("cannot open the display")
    root = x11.XDefaultRootWindow(display)
    x11.XSelectInput(display, root, SUBSTRUCTURE_NOTIFY)
    x11.XSync(display, 0)
    event = (ctypes.c_long * 24)()
    start = time.monotonic()
    program = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    mapped_at = painted_at = frame_at = None
    window = 0
    deadline = start + 30
    while time.monotonic() < deadline and frame_at is None:
        if program.poll() is not None:
            sys.exit("the program ended before its first frame")
        while x11.XPending(display):
            x11.XNextEvent(display, event)
            kind = ctypes.cast(event, ctypes.POINTER(ctypes.c_int))[0]
            if kind == MAP_NOTIFY and mapped_at is None:
                mapped_at = time.monotonic()
                window = event[5]  # XMapEvent: type, serial, send_event, display, event, window
        if window:
            attrs = XWindowAttributes()
            x11.XGetWindowAttributes(display, window, ctypes.byref(attrs))
            if painted_at is None and centre_pixel(display, window, attrs.width,
                                                   attrs.height) != 0:
                painted_at = time.monotonic()
            if painted_at is not None and corner_colours(display, window) > 2:
                frame_at = time.monotonic()
                frame_cpu = cpu_ms(program.pid)
                break
        time.sleep(0.0005)
    program.send_signal(signal.SIGTERM)
    try:
        program.wait(timeout=20)
    except subprocess.TimeoutExpired:
        program.kill()
    if frame_at is None:
        sys.exit("no frame within 30 s")
    print("%.1f %.1f %.1f %.1f" % ((mapped_at - start) * 1e3, (frame_at - start) * 1e3, frame_cpu,
                                   (painted_at - start) * 1e3))


main()
