#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/).

    fuzz/make_seeds.py [CACTOOL]

The module seeds follow the byte layout that module_fuzz.cc decodes; PNG and
raw seeds are written here; the yuv420-WxH JPEG seeds are made by CACTOOL
(default build/host/tools/cactool) from the PNG seeds. The other JPEG seeds
(every other sampling, progressive, arithmetic, restart markers, an Adobe
marker) were made once with libjpeg's own encoder and are kept as they are.
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

ROOT = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    d = os.path.join(ROOT, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def small(v):  # selector 0 of any_u32 / any_i32: a value under 1024, an int16
    return bytes([0]) + struct.pack("<H", v & 0xFFFF)


def edge(i):  # selector 1: boundary value number i
    return bytes([1, i])


def full(v):  # selector 2: any 32-bit value
    return bytes([2]) + struct.pack("<I", v & 0xFFFFFFFF)


def request(w, h, ys=b"\0", cs=b"\0", threads=3, order=0, gains=(128, 128),
            curves=(b"\0", b"\0", b"\0"), edge_th=20, luma_th=50,
            windows=(0, 1000, 0, 1000, 20, 100, 20, 100), dynamic=0, nulls=0,
            content=1, seed=1, rest=b""):
    t = bytes([threads]) if isinstance(threads, int) else threads
    o = bytes([order]) if isinstance(order, int) else order
    b = w + h + ys + cs + t + o
    b += small(gains[0]) + small(gains[1])
    for c in curves:
        b += c
    b += struct.pack("<HB", edge_th & 0xFFFF, luma_th)
    for v in windows:
        b += small(v) if -32768 <= v < 32768 else full(v)
    b += bytes([dynamic, nulls, content]) + struct.pack("<I", seed) + rest
    return b


def module_seeds():
    power22 = bytes([3, 30])  # exponent 0.3 + 30/16
    put("module", "frame-64x48-t4", request(small(64), small(48)))
    put("module", "frame-333x191-padded-t8-nv21-dynamic",
        request(small(333), small(191), ys=bytes([1, 13]), cs=bytes([1, 3]), threads=7,
                order=1, curves=(power22, power22, power22), dynamic=1, seed=7))
    put("module", "frame-640x480-t1", request(small(640), small(480), threads=0, seed=3))
    put("module", "frame-1x1", request(small(1), small(1)))
    put("module", "frame-2x2-t8", request(small(2), small(2), threads=7))
    put("module", "frame-7x5-odd", request(small(7), small(5), threads=1, order=1))
    put("module", "frame-97x61-monotone-curves",
        request(small(97), small(61), threads=2, dynamic=1,
                curves=(b"\x02\x05\0\0\0", b"\x02\x09\0\0\0", b"\0"), seed=11))
    put("module", "frame-128x64-random-content", request(small(128), small(64), content=0, threads=5))
    put("module", "frame-64x64-tiled-content",
        request(small(64), small(64), content=2, rest=bytes(range(256)) * 4))
    put("module", "frame-wide-open-windows",
        request(small(200), small(100), windows=(0, 32640, 0, 32640, 0, 1000, 383, 384),
                luma_th=0, edge_th=0, gains=(-300, 900), threads=3))
    put("module", "refused-threads-0", request(small(64), small(48), threads=bytes([200]) + edge(0)))
    put("module", "refused-threads-9", request(small(64), small(48), threads=bytes([201]) + edge(9)))
    put("module", "refused-order-2", request(small(64), small(48), order=bytes([250]) + small(2)))
    put("module", "refused-width-0", request(small(0), small(48)))
    put("module", "refused-null-plane", request(small(64), small(48), nulls=0xE1))
    put("module", "refused-null-curve", request(small(64), small(48), nulls=0xF0))
    put("module", "refused-stride-below", request(small(64), small(48), ys=bytes([2, 0])))
    put("module", "gamma-arbitrary", request(small(64), small(48), curves=(b"\x01" + bytes(128), b"\0", b"\0")))
    put("module", "huge-4000x3000", request(full(4000), full(3000), ys=bytes([3, 200, 0])))
    put("module", "huge-stride-2p31", request(small(64), small(48), ys=full(0x80000000)))
    put("module", "huge-height-max", request(small(64), edge(29)))


def lateral(w, h, ys=b"\0", cs=b"\0", order=0, flags=0, options=b"\0\0\0", decay=b"\0",
            est_size=0, other=bytes(208), other_header=0, seed=1, rest=b""):
    """The byte layout that lateral_estimate_fuzz.cc decodes (208: sizeof(cac_lateral_estimate_t))."""
    o = bytes([order]) if isinstance(order, int) else order
    n = bytes([est_size]) if isinstance(est_size, int) else est_size
    return (w + h + ys + cs + o + bytes([flags]) + options + decay + n + other +
            bytes([other_header]) + struct.pack("<I", seed) + rest)


def warped_chart(w, h, k_red, k_blue, order=0):
    """A chart of tilted dark squares on light paper, red imaged (1 + k_red) and blue
    (1 + k_blue) times larger than green about the centre, 2x2 supersampled, encoded
    with a 2.2 power and converted with the shift-only transform; NV12 (order 0) or
    NV21 planes, packed."""
    import math
    cx, cy = (w - 1) / 2, (h - 1) / 2
    t = math.radians(9)
    ct, st = math.cos(t), math.sin(t)

    def scene(x, y):
        dx, dy = x - cx, y - cy
        if math.hypot(dx, dy) < 0.08 * h:
            return 0.02
        u, v = dx * ct + dy * st, -dx * st + dy * ct
        iu, iv = math.floor(u / 13), math.floor(v / 13)
        half = 0.36 if (iu + iv) % 2 == 0 else 0.24
        return 0.015 if abs(u / 13 - iu - 0.5) < half and abs(v / 13 - iv - 0.5) < half else 0.8

    def channel(x, y, k):
        return scene(cx + (x - cx) / (1 + k), cy + (y - cy) / (1 + k))

    enc = lambda v: 255 * min(max(v, 0), 1) ** (1 / 2.2)
    rgb = [[None] * w for _ in range(h)]
    for j in range(h):
        for i in range(w):
            acc = [0, 0, 0]
            for sy in (-0.25, 0.25):
                for sx in (-0.25, 0.25):
                    x, y = i + sx, j + sy
                    acc[0] += channel(x, y, k_red)
                    acc[1] += scene(x, y)
                    acc[2] += channel(x, y, k_blue)
            rgb[j][i] = [enc(a / 4) for a in acc]
    yp = bytearray((int(r + 2 * g + b) // 4) for row in rgb for r, g, b in row)
    cp = bytearray()
    for j in range(h // 2):
        for i in range(w // 2):
            blk = [rgb[2 * j + a][2 * i + b] for a in (0, 1) for b in (0, 1)]
            r, g, b = (sum(p[k] for p in blk) / 4 for k in range(3))
            cb, cr = int(min(max((b - g) / 2 + 128, 0), 255)), int(min(max((r - g) / 2 + 128, 0), 255))
            cp += bytes([cr, cb] if order else [cb, cr])
    return bytes(yp) + bytes(cp)


def lateral_seeds():
    def stripes(w, period):  # a tile one row long: bright and dark bars, tilted row by row
        return bytes(230 if (x // period) % 2 else 30 for x in range(w + 3))

    put("lateral_estimate", "frame-256x192-bars", lateral(small(256), small(192), rest=stripes(256, 9)))
    put("lateral_estimate", "chart-160x120-red-larger", lateral(small(160), small(120), rest=warped_chart(160, 120, 0.006, -0.004)))
    put("lateral_estimate", "chart-160x120-loose-gate",  # maxStdErr and maxSectorSpread 0.01: accepted
        lateral(small(160), small(120), flags=4, options=bytes([8 | 16, 1, 10, 1, 10, 0, 0]),
                rest=warped_chart(160, 120, 0.006, -0.004)))
    put("lateral_estimate", "chart-160x120-nv21-options-cubic-centre",
        lateral(small(160), small(120), order=1, flags=4, options=bytes([8 | 16, 1, 10, 1, 10, 1, 0, 1, 0, 1, 0, 1, 0]),
                rest=warped_chart(160, 120, -0.005, 0.003, order=1)))
    put("lateral_estimate", "frame-255x191-padded-nv21-options",
        lateral(small(255), small(191), ys=bytes([1, 9]), cs=bytes([1, 1]), order=1, flags=4,
                options=bytes([0, 1]) + small(1) + bytes([1]) + small(1), rest=stripes(255, 7)))
    put("lateral_estimate", "frame-128x128-noise-decay", lateral(small(128), small(128), decay=bytes([1, 1, 11])))
    put("lateral_estimate", "frame-2x2", lateral(small(2), small(2)))
    put("lateral_estimate", "frame-1x1", lateral(small(1), small(1)))
    put("lateral_estimate", "frame-64x1", lateral(small(64), small(1)))
    put("lateral_estimate", "refused-options-size", lateral(small(64), small(64), flags=4, options=bytes([1]) + small(3) + b"\0\0"))
    put("lateral_estimate", "refused-decay-nan", lateral(small(64), small(64), decay=bytes([1, 1, 21])))
    put("lateral_estimate", "refused-order-2", lateral(small(64), small(64), order=bytes([250]) + small(2)))
    put("lateral_estimate", "refused-null-plane", lateral(small(64), small(64), flags=0xF1))
    put("lateral_estimate", "refused-estimate-size", lateral(small(64), small(64), est_size=bytes([250]) + small(7)))


def apply_request(w, h, ys=b"\0", cs=b"\0", order=0, flags=0, model=b"\0", size=0, threads=3,
                  scratch=0, seed=1, rest=b""):
    """The byte layout that lateral_apply_fuzz.cc decodes."""
    t = bytes([threads]) if isinstance(threads, int) else threads
    return (w + h + ys + cs + bytes([order, flags]) + model + bytes([size]) + t + bytes([scratch]) +
            struct.pack("<I", seed) + rest)


def bounded_model(red, blue, red3=0.0, blue3=0.0, cx=0.0, cy=0.0):
    q = lambda v, lim: struct.pack("<h", max(-32768, min(32767, int(round(v / lim * 32768)))))
    return (bytes([1]) + q(red, 0.02) + q(red3, 0.02) + q(blue, 0.02) + q(blue3, 0.02) +
            q(cx, 0.25) + q(cy, 0.25))


def apply_seeds():
    chart = warped_chart(96, 64, 0.006, -0.004)
    put("lateral_apply", "chart-96x64-t4-scratch",
        apply_request(small(96), small(64), model=bounded_model(-0.006, 0.004), scratch=1, rest=chart))
    put("lateral_apply", "chart-96x64-t1-cubic-centre-nv21",
        apply_request(small(96), small(64), order=1, model=bounded_model(0.01, -0.01, 0.005, -0.003, 0.1, -0.05),
                      threads=0, rest=chart))
    put("lateral_apply", "odd-33x17-padded-t8",
        apply_request(small(33), small(17), ys=bytes([1, 7]), cs=bytes([1, 3]),
                      model=bounded_model(0.02, -0.02), threads=7, scratch=3))
    put("lateral_apply", "identity-64x48", apply_request(small(64), small(48)))
    put("lateral_apply", "tiny-2x2", apply_request(small(2), small(2), model=bounded_model(0.02, 0.02)))
    put("lateral_apply", "tiny-1x1", apply_request(small(1), small(1), model=bounded_model(0.02, 0.02)))
    put("lateral_apply", "line-64x1", apply_request(small(64), small(1), model=bounded_model(0.01, 0.01)))
    # Terms and centres at their limits on frames of a few pixels, which must be accepted.
    for name, w, h, terms in (("extreme-6x4-shrink", 6, 4, (2, 2, 2, 2, 0, 0)),
                              ("extreme-8x2-centre-t8", 8, 2, (1, 1, 2, 2, 1, 2)),
                              ("extreme-4x4-detail", 4, 4, (2, 1, 1, 2, 2, 1))):
        # threads, then colour matrix and luma detail
        settings = bytes([7 if "t8" in name else 2, 0, 1 if "detail" in name else 0])
        put("lateral_apply", name, apply_request(small(w), small(h), model=bytes([3] + list(terms)), threads=settings))
    put("lateral_apply", "refused-scratch-short",
        apply_request(small(64), small(48), model=bounded_model(0.01, 0.01), scratch=2))
    put("lateral_apply", "refused-model-out-of-bounds",
        apply_request(small(64), small(48), model=bytes([2]) + bytes([1, 15]) * 6))
    put("lateral_apply", "refused-model-null", apply_request(small(64), small(48), flags=0xF8))
    put("lateral_apply", "refused-threads-9",
        apply_request(small(64), small(48), model=bounded_model(0.01, 0.01), threads=bytes([201]) + edge(9)))


def chunk(t, d):
    return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)


# Adam7: each pass's first column and row, and its steps across and down.
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def png(w, h, pixels, colour=2, depth=8, palette=None, trns=None, interlaced=False, early=(), late=(), after=()):
    """A PNG of `pixels` (samples in the file's order, one byte each, or two big-endian
    at 16 bits; palette indices one a byte, packed here below 8 bits), with PLTE and tRNS
    bodies, Adam7, and (type, body) chunks after IHDR, before IDAT and after it."""
    ch = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    size = ch * (2 if depth == 16 else 1)  # bytes of a pixel in `pixels`

    def rows(xs, ys):
        out = b""
        for y in ys:
            line = [pixels[(y * w + x) * size:(y * w + x + 1) * size] for x in xs]
            if depth < 8:
                per, packed = 8 // depth, bytearray()
                for i in range(0, len(line), per):
                    b = 0
                    for k, v in enumerate(line[i:i + per]):
                        b |= v[0] << (8 - depth * (k + 1))
                    packed.append(b)
                data = bytes(packed)
            else:
                data = b"".join(line)
            out += b"\0" + data
        return out

    if interlaced:
        raw = b"".join(rows(range(x0, w, dx), range(y0, h, dy)) for x0, y0, dx, dy in ADAM7
                       if x0 < w and y0 < h)
    else:
        raw = rows(range(w), range(h))
    body = b"".join(chunk(t, d) for t, d in early)
    if palette is not None:
        body += chunk(b"PLTE", palette)
    if trns is not None:
        body += chunk(b"tRNS", trns)
    body += b"".join(chunk(t, d) for t, d in late)
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, colour, 0, 0, 1 if interlaced else 0)) + body +
            chunk(b"IDAT", zlib.compress(raw, 9)) + b"".join(chunk(t, d) for t, d in after) + chunk(b"IEND", b""))


def palette_picture(w, h):
    """Indices into a palette of the colours picture() uses, in order of first use."""
    px = picture(w, h)
    colours, idx = [], bytearray()
    for i in range(0, len(px), 3):
        c = px[i:i + 3]
        if c not in colours:
            colours.append(c)
        idx.append(colours.index(c))
    return bytes(idx), b"".join(colours)


def wide(px):
    """8-bit samples as 16-bit ones with low bits of their own."""
    return b"".join(struct.pack(">H", min(65535, v * 257 + (i * 37) % 97)) for i, v in enumerate(px))


def picture(w, h, ch=3):
    out = bytearray()
    for y in range(h):
        for x in range(w):
            bright = (x - w // 2) ** 2 + (y - h // 2) ** 2 < (min(w, h) // 3) ** 2
            px = [230, 220, 210] if bright else [40 + x % 30, 60, 90 + y % 20]
            if bright and x % 5 == 0:
                px = [250, 120, 255]
            out += bytes(px[:ch] + ([255] if ch == 4 else []))
    return bytes(out)


def residual_request(w, h, ys=b"\0", cs=b"\0", order=0, flags=0, size=0, threads=3, matrix=0,
                     options=b"\0", seed=1, rest=b""):
    """The byte layout that residual_apply_fuzz.cc decodes."""
    return (w + h + ys + cs + bytes([order, flags, size, threads, matrix]) + options +
            struct.pack("<I", seed) + rest)


def residual_seeds():
    chart = warped_chart(96, 64, 0.006, -0.004)
    put("residual_apply", "chart-96x64-t4", residual_request(small(96), small(64), threads=3, rest=chart))
    put("residual_apply", "chart-96x64-t1-nv21-bt709-limited",
        residual_request(small(96), small(64), order=1, threads=0, matrix=3, rest=warped_chart(96, 64, 0.006, -0.004, 1)))
    put("residual_apply", "chart-96x64-options",
        residual_request(small(96), small(64), options=bytes([1, 10, 0, 255]), rest=chart))
    put("residual_apply", "odd-33x17-padded-t8",
        residual_request(small(33), small(17), ys=bytes([1, 7]), cs=bytes([1, 3]), threads=7))
    put("residual_apply", "tiny-2x2", residual_request(small(2), small(2)))
    put("residual_apply", "tiny-1x1", residual_request(small(1), small(1)))
    put("residual_apply", "line-64x1", residual_request(small(64), small(1)))
    put("residual_apply", "refused-options", residual_request(small(64), small(48), options=bytes([1, 0, 0, 0])))
    put("residual_apply", "refused-options-size", residual_request(small(64), small(48), options=bytes([252]) + small(3)))
    put("residual_apply", "refused-threads-9", residual_request(small(64), small(48), threads=250, options=b"\0") )
    put("residual_apply", "refused-null-request", residual_request(small(64), small(48), flags=0xF8))


def image_seeds(cactool):
    sizes = [(1, 1), (2, 2), (3, 5), (16, 16), (17, 9), (64, 1), (1, 33), (48, 32)]
    for w, h in sizes:
        put("png", "rgb-%dx%d.png" % (w, h), png(w, h, picture(w, h)))
    put("png", "rgba-9x7.png", png(9, 7, picture(9, 7, 4), colour=6))
    # Palettes (with translucent entries, below 8 bits, full), Adam7, 16 bits, a colour
    # key, chunks around the image data, greyscale.
    idx, pal = palette_picture(17, 9)
    put("png", "palette-17x9.png", png(17, 9, idx, colour=3, palette=pal,
                                       late=[(b"bKGD", b"\x01"), (b"hIST", b"\0\x01" * (len(pal) // 3))]))
    put("png", "palette-trns-17x9.png", png(17, 9, idx, colour=3, palette=pal, trns=bytes([255, 128, 0])))
    put("png", "palette-4bit-adam7-17x9.png", png(17, 9, bytes(i % 16 for i in idx), colour=3, depth=4,
                                                       palette=(pal * 16)[:48], interlaced=True))
    full_idx, full_pal = palette_picture(16, 16)
    full_pal += bytes(v for i in range(256 - len(full_pal) // 3) for v in (i, 3, 251))
    put("png", "palette-full-16x16.png", png(16, 16, full_idx, colour=3, palette=full_pal))
    put("png", "rgb-adam7-17x9.png", png(17, 9, picture(17, 9), interlaced=True,
                                         early=[(b"gAMA", struct.pack(">I", 45455))],
                                         after=[(b"tEXt", b"Comment\0after"), (b"prVt", b"private")]))
    put("png", "rgba-adam7-1x1.png", png(1, 1, bytes([200, 10, 30, 128]), colour=6, interlaced=True))
    put("png", "rgb16-17x9.png", png(17, 9, wide(picture(17, 9)), depth=16, late=[(b"sBIT", b"\x0c\x0c\x0c")]))
    put("png", "rgba16-adam7-9x7.png", png(9, 7, wide(picture(9, 7, 4)), colour=6, depth=16, interlaced=True))
    put("png", "rgb-key-17x9.png", png(17, 9, picture(17, 9), trns=struct.pack(">HHH", 230, 220, 210),
                                       late=[(b"unSF", b"not safe to copy")]))
    put("png", "rgb16-key-9x7.png", png(9, 7, wide(picture(9, 7)), depth=16, trns=wide(bytes([230, 220, 210]))))
    put("png", "grey16-9x7.png", png(9, 7, wide(bytes(picture(9, 7)[::3])), colour=0, depth=16))
    put("png", "grey-alpha-9x7.png", png(9, 7, bytes(v for i in range(63) for v in (i * 4, 255 - i)), colour=4))
    if not cactool or not os.path.exists(cactool):
        print("no cactool: JPEG seeds not written", file=sys.stderr)
        return
    with tempfile.TemporaryDirectory() as tmp:
        for w, h in sizes:
            src = os.path.join(tmp, "in.png")
            with open(src, "wb") as f:
                f.write(png(w, h, picture(w, h)))
            out = os.path.join(ROOT, "corpus", "jpeg", "yuv420-%dx%d.jpg" % (w, h))
            os.makedirs(os.path.dirname(out), exist_ok=True)
            subprocess.run([cactool, "correct", src, out, "--quality", "80"], check=False,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def y4m(w, h, frames, tag=b"FRAME", header_extra=b" F30:1 Ip A1:1 C420jpeg"):
    cw, chh = (w + 1) // 2, (h + 1) // 2
    out = b"YUV4MPEG2 W%d H%d" % (w, h) + header_extra + b"\n"
    for k in range(frames):
        out += tag + b"\n" + bytes((x * 7 + k * 13) % 256 for x in range(w * h))
        out += bytes(128 + (x % 9) for x in range(cw * chh)) * 2
    return out


def clip_seeds():
    put("y4m", "clip-16x8-2.y4m", y4m(16, 8, 2))
    put("y4m", "clip-7x5-1.y4m", y4m(7, 5, 1, header_extra=b" C420"))
    put("y4m", "clip-1x1-3.y4m", y4m(1, 1, 3, tag=b"FRAME Ixyz"))
    put("y4m", "clip-33x2-1-mpeg2.y4m", y4m(33, 2, 1, header_extra=b" C420mpeg2 XYSCSS=420MPEG2"))

    def raw(w, h, ys, cs, order, frames, fmt_bit=0):
        strides = (1 if ys else 0) | (2 if cs else 0) | fmt_bit
        head = small(w) + small(h) + bytes([strides])
        if ys:
            head += bytes([1, ys - w])
        if cs:
            head += bytes([1, cs - (w + (w & 1))])
        head += bytes([order])
        body = bytes((i * 5) % 251 for i in range(frames * (h * (ys or w) + (h + 1) // 2 * (cs or (w + (w & 1))))))
        return head + body

    put("raw", "nv21-16x8-2", raw(16, 8, 0, 0, 0, 2))
    put("raw", "nv12-7x5-padded", raw(7, 5, 12, 10, 1, 1, fmt_bit=4))
    put("raw", "nv21-1x1-3", raw(1, 1, 0, 0, 2, 3))
    put("raw", "nv12-64x2-padded-y", raw(64, 2, 80, 0, 1, 1))


def tuning_seeds():
    put("tuning", "defaults.json",
        b'{"threshold": {"edgeTH": 30, "lumaTH": 190, "rgRatioMin": 0, "rgRatioMax": 112,\n'
        b' "bgRatioMin": 136, "bgRatioMax": 32640, "rDiffLow": 32768, "rDiffHigh": 65536,\n'
        b' "bDiffLow": 32768, "bDiffHigh": 65536},\n'
        b' "rGain": 128, "bGain": 128, "dynamicEdgeTH": false, "numThreads": 4,\n'
        b' "gamma": {"R": "linear", "G": "linear", "B": "linear"}}\n')
    put("tuning", "curves.json", b'{"gamma": "srgb", "gammaR": "power:2.2", "gammaB": "bt709"}')
    put("tuning", "packed.json", b'{"gammaG": [' + b",".join(b"%d" % ((4 << 8) | 4 * j) for j in range(64)) + b"]}")
    put("tuning", "partial.json", b'{"lumaTH": 200, "threshold": {"edgeTH": 25}, "dynamicEdgeTH": true}')
    put("tuning", "bad-range.json", b'{"rGain": 1e400, "numThreads": 9}')
    put("tuning", "curve-text", b"power:2.2")
    put("tuning", "curve-values", b",".join(b"%d" % ((4 << 8) | 4 * j) for j in range(64)))


if __name__ == "__main__":
    module_seeds()
    lateral_seeds()
    apply_seeds()
    residual_seeds()
    image_seeds(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "..", "build", "host", "tools", "cactool"))
    clip_seeds()
    tuning_seeds()
