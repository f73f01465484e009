#!/usr/bin/env python3
"""Writes resources/Velbo/sdk/PaperNoise.png: the 128x128 noise the paper and grain
shaders sample. Red and green are smooth tileable value noise (two seeds), blue is
streaky fibre noise stretched along random directions, alpha is opaque.
Deterministic: running it again gives the same bytes.

    python3 scripts/paper_noise.py [output.png]
"""
import math
import struct
import sys
import zlib

SIZE = 128


class Random:
    # A small linear congruential generator so the output never depends on Python's.
    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF

    def next(self):
        self.state = (self.state * 1664525 + 1013904223) & 0xFFFFFFFF
        return self.state / 4294967296.0


def lattice(rng, cells):
    return [[rng.next() for _ in range(cells)] for _ in range(cells)]


def value_noise(grid, cells, x, y):
    # Tileable: the lattice wraps at `cells`, so the texture repeats seamlessly.
    fx, fy = x * cells / SIZE, y * cells / SIZE
    ix, iy = int(math.floor(fx)), int(math.floor(fy))
    tx, ty = fx - ix, fy - iy
    tx, ty = tx * tx * (3 - 2 * tx), ty * ty * (3 - 2 * ty)
    a = grid[iy % cells][ix % cells]
    b = grid[iy % cells][(ix + 1) % cells]
    c = grid[(iy + 1) % cells][ix % cells]
    d = grid[(iy + 1) % cells][(ix + 1) % cells]
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty


def octaves(seed, x, y, grids):
    total, amp, norm = 0.0, 0.5, 0.0
    for cells, grid in grids:
        total += amp * value_noise(grid, cells, x, y)
        norm += amp
        amp *= 0.5
    return total / norm


def channel_grids(seed):
    rng = Random(seed)
    return [(cells, lattice(rng, cells)) for cells in (8, 16, 32, 64)]


def fibres(seed):
    # Short strokes of random direction and brightness, summed with wrap-around.
    rng = Random(seed)
    field = [[0.0] * SIZE for _ in range(SIZE)]
    for _ in range(900):
        x, y = rng.next() * SIZE, rng.next() * SIZE
        angle = rng.next() * math.pi
        length = 3 + rng.next() * 12
        value = 0.3 + 0.7 * rng.next()
        dx, dy = math.cos(angle), math.sin(angle)
        steps = int(length * 2)
        for s in range(steps):
            px = int(x + dx * s * 0.5) % SIZE
            py = int(y + dy * s * 0.5) % SIZE
            field[py][px] += value * (1 - abs(2 * s / steps - 1))
    peak = max(max(row) for row in field) or 1.0
    return [[min(1.0, v / peak * 1.6) for v in row] for row in field]


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "resources/Velbo/sdk/PaperNoise.png"
    red, green = channel_grids(0x5EED1), channel_grids(0x5EED2)
    blue = fibres(0x5EED3)
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            r = octaves(1, x, y, red)
            g = octaves(2, x, y, green)
            row += [round(r * 255), round(g * 255), round(blue[y][x] * 255), 255]
        rows.append(row)
    with open(out, "wb") as f:
        f.write(png(SIZE, SIZE, rows))


if __name__ == "__main__":
    main()
