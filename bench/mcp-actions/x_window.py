#!/usr/bin/env python3
"""What the recorder benchmark does to the X display it runs on, through libX11 and libXtst
(no X tools are installed for it):
  x_window.py resize <title> <width> <height>   resizes the top-level window with that title
  x_window.py find <r> <g> <b>                  prints the box "x y w h" of the pixels of that colour
  x_window.py click <x> <y>                     a left click at that point of the screen
  x_window.py key <x> <y> <keysym>              a key pressed while the pointer is at that point
"""
import ctypes
import subprocess
import sys

x11 = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XResizeWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_uint, ctypes.c_uint]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
x11.XGetImage.restype = ctypes.c_void_p
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                          ctypes.c_ulong, ctypes.c_int]
x11.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
                ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


def window_with_title(title):
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, check=True).stdout
    for line in tree.splitlines():
        parts = line.split()
        if len(parts) > 1 and parts[0].startswith("0x") and f'"{title}"' in line:
            return int(parts[0], 16)
    sys.exit(f"no window titled {title}")


def main():
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("no X display")
    command = sys.argv[1]
    if command == "resize":
        x11.XResizeWindow(display, window_with_title(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]))
    elif command == "click":
        x, y = int(sys.argv[2]), int(sys.argv[3])
        xtst.XTestFakeMotionEvent(display, -1, x, y, 0)
        x11.XSync(display, 0)
        xtst.XTestFakeButtonEvent(display, 1, 1, 0)
        xtst.XTestFakeButtonEvent(display, 1, 0, 0)
    elif command == "key":
        # Without a window manager the keyboard follows the pointer.
        xtst.XTestFakeMotionEvent(display, -1, int(sys.argv[2]), int(sys.argv[3]), 0)
        x11.XSync(display, 0)
        code = x11.XKeysymToKeycode(display, x11.XStringToKeysym(sys.argv[4].encode()))
        xtst.XTestFakeKeyEvent(display, code, 1, 0)
        xtst.XTestFakeKeyEvent(display, code, 0, 0)
    elif command == "find":
        width, height = x11.XDisplayWidth(display, 0), x11.XDisplayHeight(display, 0)
        image = XImage.from_address(x11.XGetImage(display, x11.XDefaultRootWindow(display), 0, 0, width, height,
                                                  0xFFFFFFFF, 2))  # ZPixmap
        if image.bits_per_pixel != 32:
            sys.exit(f"{image.bits_per_pixel} bits per pixel: run Xvfb at depth 24")
        data = ctypes.string_at(image.data, image.bytes_per_line * image.height)
        pixel = bytes([int(sys.argv[4]), int(sys.argv[3]), int(sys.argv[2])])  # blue, green, red
        left, top, right, bottom = width, height, -1, -1
        for y in range(image.height):
            row = data[y * image.bytes_per_line:(y + 1) * image.bytes_per_line]
            at = row.find(pixel)
            while at != -1 and at % 4 != 0:
                at = row.find(pixel, at + 1)
            if at == -1:
                continue
            last = row.rfind(pixel)
            while last != -1 and last % 4 != 0:
                last = row.rfind(pixel, 0, last)
            left, right = min(left, at // 4), max(right, last // 4)
            top, bottom = min(top, y), max(bottom, y)
        if right < 0:
            seen = {}
            for y in range(0, image.height, 10):
                for x in range(0, width, 10):
                    at = y * image.bytes_per_line + x * 4
                    seen[data[at:at + 3]] = seen.get(data[at:at + 3], 0) + 1
            common = sorted(seen.items(), key=lambda kv: -kv[1])[:8]
            if len(sys.argv) > 5:  # a picture of the screen, for seeing what covers the tab
                with open(sys.argv[5], "wb") as out:
                    out.write(b"P6 %d %d 255\n" % (width, image.height))
                    out.write(b"".join(data[y * image.bytes_per_line + x * 4:y * image.bytes_per_line + x * 4 + 3][::-1]
                                       for y in range(image.height) for x in range(width)))
            sys.exit("colour not on screen; the most common: " + ", ".join(f"{c[2]},{c[1]},{c[0]}x{n}" for c, n in common))
        print(left, top, right - left + 1, bottom - top + 1)
    x11.XSync(display, 0)
    x11.XCloseDisplay(display)


main()
