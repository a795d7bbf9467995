"""Plain-numpy reference of the conversion arithmetic, written formula by
formula in float64 (numpy rounds every operation on its own, as the module
does). The converter tests compare the module with these functions bit for
bit; tests/test_convert_reference.py checks them against hand-computed codes."""

import numpy as np

import framelane

KR_KB = {
    framelane.Gamut.Rec601: (0.299, 0.114),
    framelane.Gamut.Rec709: (0.2126, 0.0722),
    framelane.Gamut.Rec2020: (0.2627, 0.0593),
}

# bits: (black, excursion, centre, chroma excursion, top)
RANGES = {
    8: (16, 219, 128, 112, 255),
    10: (64, 876, 512, 448, 1023),
    12: (256, 3504, 2048, 0, 4095),
    16: (4096, 56064, 32768, 0, 65535),
}


def normalise(codes, bits, narrow):
    black, exc, _, _, top = RANGES[bits]
    c = codes.astype(np.int64)
    return (c - black) / float(exc) if narrow else c / float(top)


def normalise_input(rgb, narrow):
    """uint8 / uint16 codes or float32 values to float64 normalised values."""
    if rgb.dtype == np.uint8:
        return normalise(rgb, 8, narrow)
    if rgb.dtype == np.uint16:
        return normalise(rgb, 16, narrow)
    return rgb.astype(np.float64)


def clamp_truncate(t, top):
    with np.errstate(invalid="ignore"):
        t = np.where(t > 0.0, t, 0.0)  # NaN -> 0
        t = np.where(t < top, t, float(top))
    return t.astype(np.int64)


def quantise_luma(v, bits, narrow):
    black, exc, _, _, top = RANGES[bits]
    with np.errstate(all="ignore"):
        t = (v * exc + black) + 0.5 if narrow else v * top + 0.5
    return clamp_truncate(t, top)


def quantise_chroma(c, bits, narrow):
    _, _, centre, cexc, top = RANGES[bits]
    with np.errstate(all="ignore"):
        t = (c * cexc + centre) + 0.5 if narrow else ((c * top) * 0.5 + centre) + 0.5
    return clamp_truncate(t, top)


def forward(rgb, matrix):
    kr, kb = KR_KB[matrix]
    kg = (1.0 - kr) - kb
    r, g, b = rgb[..., 0], rgb[..., 1], rgb[..., 2]
    with np.errstate(all="ignore"):
        y = (kg * g + kr * r) + kb * b
        pb = (b - y) / (1.0 - kb)
        pr = (r - y) / (1.0 - kr)
    return y, pb, pr


def inverse(y, pb, pr, matrix):
    kr, kb = KR_KB[matrix]
    kg = (1.0 - kr) - kb
    r = y + (1.0 - kr) * pr
    b = y + (1.0 - kb) * pb
    g = (y - (kr * (1.0 - kr) / kg) * pr) - (kb * (1.0 - kb) / kg) * pb
    return np.stack([r, g, b], axis=-1)


def dequantise(yc, cbc, crc, bits, narrow):
    black, exc, centre, cexc, top = RANGES[bits]
    yc, cbc, crc = (a.astype(np.int64) for a in (yc, cbc, crc))
    if narrow:
        return (yc - black) / float(exc), (cbc - centre) / float(cexc), (crc - centre) / float(cexc)
    db, dr = cbc - centre, crc - centre
    return yc / float(top), (db + db) / float(top), (dr + dr) / float(top)


def write_uint16(v, narrow):
    u = v * 56064 + 4096 if narrow else v * 65535
    return clamp_truncate(u, 65535).astype(np.uint16)


def encode_422(rgb, matrix, in_narrow, out_narrow, bits, group):
    """Y' codes and per-pair chroma codes of an image padded to `group` pixels
    with neutral black. Returns (Y (h, wp), Cb (h, wp/2), Cr (h, wp/2))."""
    h, w, _ = rgb.shape
    wp = -(-w // group) * group
    y, pb, pr = forward(normalise_input(rgb, in_narrow), matrix)
    yc = np.full((h, wp), RANGES[bits][0] if out_narrow else 0, np.int64)
    yc[:, :w] = quantise_luma(y, bits, out_narrow)
    pbp = np.zeros((h, wp))
    prp = np.zeros((h, wp))
    pbp[:, :w] = pb
    prp[:, :w] = pr
    # A pair of opposite infinities averages to NaN, which quantises to 0 like any NaN.
    with np.errstate(invalid="ignore"):
        cb = quantise_chroma((pbp[:, 0::2] + pbp[:, 1::2]) * 0.5, bits, out_narrow)
        cr = quantise_chroma((prp[:, 0::2] + prp[:, 1::2]) * 0.5, bits, out_narrow)
    return yc, cb, cr


def v210_words(yc, cb, cr):
    """Pack Y (h, 6g), Cb and Cr (h, 3g) into (h, 4g) little-endian words."""
    Y = yc.reshape(yc.shape[0], -1, 6).astype(np.uint32)
    CB = cb.reshape(cb.shape[0], -1, 3).astype(np.uint32)
    CR = cr.reshape(cr.shape[0], -1, 3).astype(np.uint32)
    w = np.empty(Y.shape[:2] + (4,), np.uint32)
    w[..., 0] = CB[..., 0] | Y[..., 0] << 10 | CR[..., 0] << 20
    w[..., 1] = Y[..., 1] | CB[..., 1] << 10 | Y[..., 2] << 20
    w[..., 2] = CR[..., 1] | Y[..., 3] << 10 | CB[..., 2] << 20
    w[..., 3] = Y[..., 4] | CR[..., 2] << 10 | Y[..., 5] << 20
    return w.reshape(w.shape[0], -1)


def encode_v210(rgb, matrix=framelane.Gamut.Rec709, in_narrow=False, out_narrow=True):
    yc, cb, cr = encode_422(rgb, matrix, in_narrow, out_narrow, 10, 6)
    return v210_words(yc, cb, cr).astype("<u4").view(np.uint8).reshape(-1)


def unpack_v210_words(words, width):
    """(h, 4g) words to Y (h, width) and full-width Cb, Cr codes."""
    w = words.reshape(words.shape[0], -1, 4)

    def f(word, shift):
        return (w[..., word] >> shift) & 0x3FF

    Y = np.stack([f(0, 10), f(1, 0), f(1, 20), f(2, 10), f(3, 0), f(3, 20)], -1)
    CB = np.stack([f(0, 0), f(1, 10), f(2, 20)], -1)
    CR = np.stack([f(0, 20), f(2, 0), f(3, 10)], -1)
    h = words.shape[0]
    Y = Y.reshape(h, -1)[:, :width]
    CB = np.repeat(CB.reshape(h, -1), 2, axis=1)[:, :width]
    CR = np.repeat(CR.reshape(h, -1), 2, axis=1)[:, :width]
    return Y, CB, CR


def encode_2vuy(rgb, matrix=framelane.Gamut.Rec709, in_narrow=False, out_narrow=True):
    h, w, _ = rgb.shape
    yc, cb, cr = encode_422(rgb, matrix, in_narrow, out_narrow, 8, 2)
    cells = np.stack([cb, yc[:, 0::2], cr, yc[:, 1::2]], -1).reshape(h, -1)[:, : 2 * w]
    return cells.astype(np.uint8).reshape(-1)


def rgb_to_code(rgb, bits, in_narrow, out_narrow):
    if rgb.dtype == np.uint16:
        if in_narrow == out_narrow:
            return (rgb >> (16 - bits)).astype(np.int64)
        return quantise_luma(normalise(rgb, 16, in_narrow), bits, out_narrow)
    return quantise_luma(rgb.astype(np.float64), bits, out_narrow)


def code_to_uint16(c, bits, in_narrow, out_narrow):
    c = c.astype(np.int64)
    if in_narrow and out_narrow:
        return (c << (16 - bits)).astype(np.uint16)
    if not in_narrow and not out_narrow:
        return ((c << (16 - bits)) | (c >> (2 * bits - 16))).astype(np.uint16)
    return write_uint16(normalise(c, bits, in_narrow), out_narrow)


def encode_r10l(rgb, in_narrow=True, out_narrow=True):
    c = rgb_to_code(rgb, 10, in_narrow, out_narrow).astype(np.uint32)
    words = c[..., 0] << 22 | c[..., 1] << 12 | c[..., 2] << 2
    return words.astype("<u4").view(np.uint8).reshape(-1)


def encode_r12l(rgb, in_narrow=False, out_narrow=False):
    h, w, _ = rgb.shape
    wp = -(-w // 8) * 8
    c = np.zeros((h, wp, 3), np.int64)
    c[:, :w] = rgb_to_code(rgb, 12, in_narrow, out_narrow)
    pairs = c.reshape(h, -1, 2)  # codes 2i, 2i+1 share three bytes
    a, b = pairs[..., 0], pairs[..., 1]
    out = np.stack([a & 0xFF, (a >> 8) | ((b & 0xF) << 4), b >> 4], -1)
    return out.astype(np.uint8).reshape(-1)


def r12l_codes(packed, width, height, row_bytes):
    blocks = -(-width // 8)
    rows = (
        np.stack([packed[y * row_bytes : y * row_bytes + 36 * blocks] for y in range(height)])
        if height
        else np.zeros((0, 36 * blocks), np.uint8)
    )
    t = rows.reshape(height, -1, 3).astype(np.int64)
    a = t[..., 0] | ((t[..., 1] & 0xF) << 8)
    b = (t[..., 1] >> 4) | (t[..., 2] << 4)
    codes = np.stack([a, b], -1).reshape(height, -1, 3)
    return codes[:, :width]


# ---------------------------------------------------------------------------
# Reading packed rows back: each returns the three planes of codes, (h, width)
# each, from `row_bytes`-sized rows of `packed` (bytes).


def v210_planes(packed, width, height, row_bytes):
    groups = -(-width // 6)
    words = np.stack(
        [np.frombuffer(packed[y * row_bytes : y * row_bytes + 16 * groups].tobytes(), "<u4") for y in range(height)]
    )
    return unpack_v210_words(words, width)


def yuv8_planes(packed, width, height, row_bytes):
    """2vuy: a pair's Cb and Cr serve both its pixels; an odd width's last Cr is
    read only when it lies inside the row (row_bytes > 2 × width), else 128."""
    Y = np.zeros((height, width), np.int64)
    CB = np.zeros_like(Y)
    CR = np.zeros_like(Y)
    for y in range(height):
        row = packed[y * row_bytes :].astype(np.int64)
        for x in range(0, width, 2):
            cr = row[2 * x + 2] if (x + 1 < width or row_bytes > 2 * width) else 128
            Y[y, x], CB[y, x], CR[y, x] = row[2 * x + 1], row[2 * x], cr
            if x + 1 < width:
                Y[y, x + 1], CB[y, x + 1], CR[y, x + 1] = row[2 * x + 3], row[2 * x], cr
    return Y, CB, CR


def r10l_planes(packed, width, height, row_bytes):
    words = np.stack(
        [np.frombuffer(packed[y * row_bytes : y * row_bytes + 4 * width].tobytes(), "<u4") for y in range(height)]
    ).astype(np.int64)
    return words >> 22, (words >> 12) & 0x3FF, (words >> 2) & 0x3FF


def r12l_planes(packed, width, height, row_bytes):
    codes = r12l_codes(packed, width, height, row_bytes)
    return codes[..., 0], codes[..., 1], codes[..., 2]


# ---------------------------------------------------------------------------
# The big-endian capture formats. r210 holds R10l's words shifted down by 2,
# big-endian, with bits 31-30 ignored; R12B holds R12L's blocks with each
# word big-endian.


def r210_planes(packed, width, height, row_bytes):
    words = np.stack(
        [np.frombuffer(packed[y * row_bytes : y * row_bytes + 4 * width].tobytes(), ">u4") for y in range(height)]
    ).astype(np.int64)
    return (words >> 20) & 0x3FF, (words >> 10) & 0x3FF, words & 0x3FF


def swap_words(b):
    """Bytes b (a multiple of 4 of them) with each 4-byte word's order reversed."""
    return np.asarray(b, np.uint8).reshape(-1, 4)[:, ::-1].reshape(-1)


def r12b_planes(packed, width, height, row_bytes):
    blocks = -(-width // 8)
    rows = [swap_words(packed[y * row_bytes : y * row_bytes + 36 * blocks]) for y in range(height)]
    codes = r12l_codes(np.concatenate(rows) if rows else np.zeros(0, np.uint8), width, height, 36 * blocks)
    return codes[..., 0], codes[..., 1], codes[..., 2]


def r210_from_r10l(packed, width, height, row_bytes, top_bits=None):
    """The r210 bytes of R10l data: each row's words shifted down by 2 and
    stored big-endian, with `top_bits` (an array of 0..3 per pixel, ignored by
    readers) in bits 31-30; bytes between rows kept as they are."""
    out = np.array(packed, np.uint8)
    for y in range(height):
        at = y * row_bytes
        words = np.frombuffer(out[at : at + 4 * width].tobytes(), "<u4") >> 2
        if top_bits is not None:
            words = words | (np.asarray(top_bits[y], np.uint32) << 30)
        out[at : at + 4 * width] = np.frombuffer(words.astype(">u4").tobytes(), np.uint8)
    return out


def r12b_from_r12l(packed, width, height, row_bytes):
    """The R12B bytes of R12L data: each row's blocks with every word's bytes
    reversed; bytes between rows kept as they are."""
    out = np.array(packed, np.uint8)
    span = 36 * -(-width // 8)
    for y in range(height):
        at = y * row_bytes
        out[at : at + span] = swap_words(out[at : at + span])
    return out
