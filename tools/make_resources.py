#!/usr/bin/env python3
"""Makes the program's own pictures: resources/icon.ico, resources/logo.png and
the ten pictures of the functional test, test_pictures/000.bmp to 009.bmp.

Only the standard library is used, so the files can be remade anywhere:

    python3 tools/make_resources.py [repository root]

The icon and the logo are checked at start-up against REQUIRED_FILES_TOTAL_SIZE
in core/globals.h; the script prints the value that goes there.
"""

import colorsys
import os
import struct
import sys
import zlib

WIDTH, HEIGHT = 48, 16  # the display

# 5 x 7 dot-matrix glyphs, one string per row, '#' lit.
FONT_5X7 = {
    "L": ["#....", "#....", "#....", "#....", "#....", "#....", "#####"],
    "U": ["#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "M": ["#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"],
    "T": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."],
    "A": [".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
}

# 3 x 5 glyphs for the small text of the last test picture.
FONT_3X5 = {
    "0": ["###", "#.#", "#.#", "#.#", "###"],
    "1": [".#.", "##.", ".#.", ".#.", "###"],
    "2": ["###", "..#", "###", "#..", "###"],
    "3": ["###", "..#", ".##", "..#", "###"],
    "4": ["#.#", "#.#", "###", "..#", "..#"],
    "5": ["###", "#..", "###", "..#", "###"],
    "6": ["###", "#..", "###", "#.#", "###"],
    "7": ["###", "..#", ".#.", ".#.", ".#."],
    "8": ["###", "#.#", "###", "#.#", "###"],
    "9": ["###", "#.#", "###", "..#", "###"],
    "X": ["#.#", "#.#", ".#.", "#.#", "#.#"],
}

BLACK = (0, 0, 0)
WHITE = (255, 255, 255)
RED = (255, 0, 0)
GREEN = (0, 255, 0)
BLUE = (0, 0, 255)
YELLOW = (255, 255, 0)
CYAN = (0, 255, 255)
MAGENTA = (255, 0, 255)


# ---------------------------------------------------------------- pictures

def blank(colour=BLACK):
    return [[colour] * WIDTH for _ in range(HEIGHT)]


def draw_text(pixels, text, font, left, top, colour, spacing=1):
    x = left
    for char in text:
        glyph = font[char]
        for dy, row in enumerate(glyph):
            for dx, cell in enumerate(row):
                if cell == "#":
                    pixels[top + dy][x + dx] = colour
        x += len(glyph[0]) + spacing


def text_width(text, font, spacing=1):
    return sum(len(font[c][0]) for c in text) + spacing * (len(text) - 1)


def frame(pixels, colour):
    for x in range(WIDTH):
        pixels[0][x] = pixels[HEIGHT - 1][x] = colour
    for y in range(HEIGHT):
        pixels[y][0] = pixels[y][WIDTH - 1] = colour


def hue_gradient():
    pixels = blank()
    for x in range(WIDTH):
        r, g, b = colorsys.hsv_to_rgb(x / WIDTH, 1.0, 1.0)
        for y in range(HEIGHT):
            # Full colour at the top, fading to black at the bottom.
            v = 1.0 - y / HEIGHT
            pixels[y][x] = (round(r * 255 * v), round(g * 255 * v), round(b * 255 * v))
    return pixels


def channel_ramps():
    pixels = blank()
    bands = [(1, 0, 0), (0, 1, 0), (0, 0, 1), (1, 1, 1)]
    for y in range(HEIGHT):
        mask = bands[y // 4]
        for x in range(WIDTH):
            level = round(x * 255 / (WIDTH - 1))
            pixels[y][x] = tuple(level * m for m in mask)
    return pixels


def colour_bars():
    bars = [WHITE, YELLOW, CYAN, GREEN, MAGENTA, RED, BLUE, BLACK]
    pixels = blank()
    for y in range(HEIGHT):
        for x in range(WIDTH):
            pixels[y][x] = bars[x // (WIDTH // len(bars))]
    return pixels


def checkerboard(cell=4):
    pixels = blank()
    for y in range(HEIGHT):
        for x in range(WIDTH):
            pixels[y][x] = WHITE if (x // cell + y // cell) % 2 == 0 else BLACK
    return pixels


def name_text():
    pixels = blank()
    frame(pixels, RED)
    text = "LUMTA"
    draw_text(pixels, text, FONT_5X7, (WIDTH - text_width(text, FONT_5X7)) // 2, 4, YELLOW)
    return pixels


def digits_text():
    pixels = blank()
    top = "0123456789"
    draw_text(pixels, top, FONT_3X5, (WIDTH - text_width(top, FONT_3X5)) // 2, 2, GREEN)
    bottom = "48X16"
    draw_text(pixels, bottom, FONT_3X5, (WIDTH - text_width(bottom, FONT_3X5)) // 2, 9, CYAN)
    return pixels


TEST_PICTURES = [
    blank(RED),
    blank(GREEN),
    blank(BLUE),
    blank(WHITE),
    hue_gradient(),
    channel_ramps(),
    colour_bars(),
    checkerboard(),
    name_text(),
    digits_text(),
]


def bmp_24bit(pixels):
    height, width = len(pixels), len(pixels[0])
    row_size = (width * 3 + 3) & ~3
    data = bytearray()
    for row in reversed(pixels):  # BMP rows run bottom-up
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))
        data += line + bytes(row_size - len(line))
    header_size = 14 + 40
    file_header = struct.pack("<2sIHHI", b"BM", header_size + len(data), 0, 0, header_size)
    info_header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    return file_header + info_header + bytes(data)


# ---------------------------------------------------------------- logo and icon

def led_matrix_rgba(cells, cell_size, margin, lit_colour, dark_colour, background):
    """Draws a grid of round LEDs; cells[y][x] is True where the LED is lit.
    Returns rows of (r, g, b, a). Edges are smoothed by 4 x 4 supersampling."""
    rows, cols = len(cells), len(cells[0])
    width, height = cols * cell_size + 2 * margin, rows * cell_size + 2 * margin
    radius = cell_size * 0.42
    samples = [(i + 0.5) / 4 for i in range(4)]
    image = []
    for py in range(height):
        line = []
        for px in range(width):
            cx, cy = (px - margin) // cell_size, (py - margin) // cell_size
            if not (0 <= cx < cols and 0 <= cy < rows):
                line.append(background)
                continue
            centre_x = margin + cx * cell_size + cell_size / 2
            centre_y = margin + cy * cell_size + cell_size / 2
            inside = sum(
                1
                for sx in samples
                for sy in samples
                if (px + sx - centre_x) ** 2 + (py + sy - centre_y) ** 2 <= radius**2
            )
            cover = inside / 16
            colour = lit_colour(cx, cy) if cells[cy][cx] else dark_colour
            line.append(blend(background, colour, cover))
        image.append(line)
    return image


def blend(under, over, cover):
    """`over` (opaque) drawn with coverage `cover` on top of `under` (r, g, b, a)."""
    ur, ug, ub, ua = under
    orr, og, ob = over
    alpha = cover + ua / 255 * (1 - cover)
    if alpha == 0:
        return (0, 0, 0, 0)
    mix = lambda o, u: round((o * cover + u * ua / 255 * (1 - cover)) / alpha)
    return (mix(orr, ur), mix(og, ug), mix(ob, ub), round(alpha * 255))


def logo_rgba():
    text = "LUMTA"
    glyph_rows = 7
    cols = text_width(text, FONT_5X7)
    cells = [[False] * cols for _ in range(glyph_rows)]
    x = 0
    letter_of_column = {}
    for index, char in enumerate(text):
        for dy, row in enumerate(FONT_5X7[char]):
            for dx, cell in enumerate(row):
                cells[dy][x + dx] = cell == "#"
                letter_of_column[x + dx] = index
        x += 6
    hues = [0.0, 0.08, 0.33, 0.5, 0.62]  # one colour per letter, as on a colour display

    def lit(cx, cy):
        r, g, b = colorsys.hsv_to_rgb(hues[letter_of_column.get(cx, 0)], 0.9, 1.0)
        return (round(r * 255), round(g * 255), round(b * 255))

    return led_matrix_rgba(cells, 7, 6, lit, (58, 62, 70), (0, 0, 0, 0))


def icon_rgba(size):
    # An exclamation mark lit in red on an 8 x 8 LED matrix with a dark plate.
    pattern = [
        "...##...",
        "...##...",
        "...##...",
        "...##...",
        "...##...",
        "........",
        "...##...",
        "...##...",
    ]
    cells = [[c == "#" for c in row] for row in pattern]
    cell = size // 8
    image = led_matrix_rgba(cells, cell, 0, lambda x, y: (255, 40, 30), (70, 74, 82), (24, 28, 34, 255))
    return image


def png(rgba_rows):
    height, width = len(rgba_rows), len(rgba_rows[0])
    raw = bytearray()
    for row in rgba_rows:
        raw.append(0)  # no filter
        for pixel in row:
            raw += bytes(pixel)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
        + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
        + chunk(b"IEND", b"")
    )


def ico(images):
    """Icon file with 32-bit BMP entries (the form every reader understands)."""
    entries = []
    for rgba_rows in images:
        size = len(rgba_rows)
        xor = bytearray()
        for row in reversed(rgba_rows):
            for r, g, b, a in row:
                xor += bytes((b, g, r, a))
        mask_row = ((size + 31) // 32) * 4
        and_mask = bytearray()
        for row in reversed(rgba_rows):
            bits = bytearray(mask_row)
            for x, pixel in enumerate(row):
                if pixel[3] == 0:
                    bits[x // 8] |= 0x80 >> (x % 8)
            and_mask += bits
        header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor) + len(and_mask), 0, 0, 0, 0)
        entries.append((size, header + bytes(xor) + bytes(and_mask)))
    directory = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    body = b""
    for size, data in entries:
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return directory + body


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as file:
        file.write(data)
    print(f"{os.path.normpath(path)}: {len(data)} bytes")
    return len(data)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    total = write(os.path.join(root, "resources", "icon.ico"), ico([icon_rgba(16), icon_rgba(32)]))
    total += write(os.path.join(root, "resources", "logo.png"), png(logo_rgba()))
    for number, pixels in enumerate(TEST_PICTURES):
        write(os.path.join(root, "test_pictures", f"{number:03d}.bmp"), bmp_24bit(pixels))
    print(f"REQUIRED_FILES_TOTAL_SIZE = {total}")


if __name__ == "__main__":
    main()
