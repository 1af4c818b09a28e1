#!/usr/bin/env python3
"""The game's picture as a window shows it, read back from an xwd capture of
the window: the 4:3 picture letterboxed in the window, each of the 320 x 200
game pixels sampled at its centre and named by its palette colour (0..3, '?'
for a colour not in the palette), in the format of the headless `dump`.

Usage: window_dump.py CAPTURE.xwd [OUT]   (OUT: the dump; default stdout)
       window_dump.py --size CAPTURE.xwd  (prints the window's W H)
"""
import struct
import sys

PALETTE = {0x000000: "0", 0x55FFFF: "1", 0xFF55FF: "2", 0xFFFFFF: "3"}
GAME_W, GAME_H = 320, 200


def read_xwd(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = struct.unpack(">25I", data[:100])
    (header_size, version, fmt, depth, width, height, _xoff, byte_order, _unit, _bit_order, _pad,
     bpp, bytes_per_line, _vclass, red_mask, green_mask, blue_mask, _bits_rgb, _cmap, ncolors) = fields[:20]
    if version != 7 or fmt != 2 or bpp != 32:
        sys.exit(f"window_dump: unsupported capture (version {version}, format {fmt}, {bpp} bits a pixel)")
    start = header_size + 12 * ncolors
    order = "<" if byte_order == 0 else ">"
    pixels = data[start:start + bytes_per_line * height]

    def shift(mask):
        return (mask & -mask).bit_length() - 1

    rs, gs, bs = shift(red_mask), shift(green_mask), shift(blue_mask)

    def rgb(x, y):
        (p,) = struct.unpack_from(order + "I", pixels, y * bytes_per_line + 4 * x)
        return (((p & red_mask) >> rs) << 16) | (((p & green_mask) >> gs) << 8) | ((p & blue_mask) >> bs)

    return width, height, rgb


def letterbox(w, h):
    """The 4:3 picture's place in a w x h window, as the game computes it."""
    if w * 3 >= h * 4:
        ph = h
        pw = (h * 4 + 1) // 3
    else:
        pw = w
        ph = (w * 3 + 2) // 4
    pw, ph = min(pw, w), min(ph, h)
    return (w - pw) // 2, (h - ph) // 2, pw, ph


def main():
    args = sys.argv[1:]
    if args and args[0] == "--size":
        w, h, _ = read_xwd(args[1])
        print(w, h)
        return
    w, h, rgb = read_xwd(args[0])
    x0, y0, pw, ph = letterbox(w, h)
    rows = []
    for gy in range(GAME_H):
        y = y0 + int((gy + 0.5) * ph / GAME_H)
        rows.append("".join(PALETTE.get(rgb(x0 + int((gx + 0.5) * pw / GAME_W), y), "?") for gx in range(GAME_W)))
    text = "\n".join(rows) + "\n"
    if len(args) > 1:
        with open(args[1], "w") as f:
            f.write(text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main()
