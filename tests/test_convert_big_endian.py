"""The big-endian R'G'B' capture formats, r210 and R12B: every reader gives
exactly what the matching R10l or R12L reader gives for the same codes, in
every range, row size, thread count and kernel table; the layouts' own bytes;
and r210's default rows, a card's."""

from dataclasses import dataclass
from typing import Callable

import numpy as np
import pytest

import framelane
from support.convert_reference import r12b_from_r12l, r210_from_r10l
from support.formats import BY_FOURCC, default_read_row_bytes

F = framelane
TABLES = framelane._conversion_kernel_tables()
RANGES = [(False, False), (False, True), (True, False), (True, True)]


@dataclass(frozen=True)
class Pair:
    """A big-endian format and the little-endian one it mirrors."""

    pixel_format: framelane.PixelFormat  # the big-endian one: its code, bits and rows from the module's table
    encode: Callable  # little-endian bytes of codes (h, w, 3), rows packed
    to_big_endian: Callable  # (packed, width, height, row_bytes, rng) -> bytes
    readers: tuple  # (big-endian reader, little-endian reader), decoders first

    @property
    def name(self) -> str:
        return self.pixel_format.fourcc

    @property
    def bits(self) -> int:
        return self.pixel_format.bits

    def packed_row(self, width: int) -> int:
        """Bytes of a row's packed pixels."""
        return self.pixel_format.row_bytes(width)

    def default_row(self, width: int) -> int:
        """The big-endian readers' rows for row_bytes=-1."""
        return default_read_row_bytes(self.pixel_format, width)


def encode_r10l_codes(codes):
    h, w, _ = codes.shape
    return F.rgb_uint16_to_rgb10((codes << 6).astype(np.uint16), w, h, True, True)  # equal ranges: a shift


def encode_r12l_codes(codes):
    h, w, _ = codes.shape
    return F.rgb_uint16_to_rgb12((codes << 4).astype(np.uint16), w, h, False, False)


def r210_of(packed, width, height, row_bytes, rng):
    # Bits 31-30 of an r210 word carry junk the readers must ignore.
    return r210_from_r10l(packed, width, height, row_bytes, rng.integers(0, 4, (height, width)))


def r12b_of(packed, width, height, row_bytes, rng):
    return r12b_from_r12l(packed, width, height, row_bytes)


R210 = Pair(
    BY_FOURCC["r210"],
    encode_r10l_codes,
    r210_of,
    (
        (F.r210_to_uint16, F.rgb10_to_uint16),
        (F.r210_to_float, F.rgb10_to_float),
        (F.unpack_r210, F.unpack_rgb10),
    ),
)
R12B = Pair(
    BY_FOURCC["R12B"],
    encode_r12l_codes,
    r12b_of,
    (
        (F.r12b_to_uint16, F.rgb12_to_uint16),
        (F.r12b_to_float, F.rgb12_to_float),
        (F.unpack_r12b, F.unpack_rgb12),
    ),
)


def case_data(pair, width, height, row_bytes, seed):
    """Random codes as little-endian and big-endian bytes with rows of
    row_bytes (random bytes between rows), and the row size both read with."""
    rb = row_bytes if row_bytes >= 0 else pair.default_row(width)
    rng = np.random.default_rng([pair.bits, width, height, rb, seed])
    codes = rng.integers(0, 1 << pair.bits, (height, width, 3), dtype=np.int64)
    packed_row = pair.packed_row(width)
    rows = pair.encode(codes).reshape(height, packed_row)
    little = rng.integers(0, 256, height * rb, dtype=np.uint8)
    for y in range(height):
        little[y * rb : y * rb + packed_row] = rows[y]
    return codes, little, pair.to_big_endian(little, width, height, rb, rng), rb


def calls(reader_pair):
    """Every argument combination of one reader: (args after the size, kwargs)."""
    big, _ = reader_pair
    if big.__name__.startswith("unpack"):
        return [((), {})]
    if big.__name__.endswith("float"):
        return [((i,), {}) for i in (False, True)]
    return [((i, o), {}) for i, o in RANGES]


def same(a, b):
    if isinstance(a, dict):
        assert list(a) == list(b) == ["r", "g", "b"]
        for k in a:
            same(a[k], b[k])
        return
    assert a.dtype == b.dtype and a.shape == b.shape
    assert a.tobytes() == b.tobytes()


# (width, row_bytes): packed rows, padded rows, odd widths, widths around the
# kernels' 8-pixel steps and chunks, and each format's default rows.
SHAPES = [(1, -1), (7, -1), (9, -1), (13, 52), (13, 60), (31, 200), (64, -1), (65, -1), (250, 1024), (257, -1)]


@pytest.mark.parametrize("pair", [R210, R12B], ids=lambda p: p.name)
@pytest.mark.parametrize("width, row_bytes", SHAPES)
def test_readers_equal_the_little_endian_readers(pair, width, row_bytes):
    h = 3
    if 0 <= row_bytes < pair.packed_row(width):
        row_bytes = pair.packed_row(width) + 4
    codes, little, big, rb = case_data(pair, width, h, row_bytes, 0)
    for reader_pair in pair.readers:
        big_reader, little_reader = reader_pair
        for args, kw in calls(reader_pair):
            same(big_reader(big, width, h, *args, row_bytes), little_reader(little, width, h, *args, rb))
    # And the codes are the ones encoded.
    planes = pair.readers[2][0](big, width, h, row_bytes)
    for i, key in enumerate("rgb"):
        np.testing.assert_array_equal(planes[key], codes[..., i])


@pytest.fixture
def restore_settings():
    kernels, threads = F.conversion_kernels(), F.get_conversion_threads()
    yield
    F._use_conversion_kernels(kernels)
    F.set_conversion_threads(threads)


def fresh_out(result):
    if isinstance(result, dict):
        return {k: np.full_like(v, 0xA5A5) for k, v in result.items()}
    return np.full_like(result, 0xA5 if result.dtype != np.float32 else np.nan)


@pytest.mark.parametrize("pair", [R210, R12B], ids=lambda p: p.name)
@pytest.mark.parametrize("table", TABLES)
def test_large_frames_in_every_table_and_thread_count_with_out(restore_settings, pair, table):
    # A frame of many bands of rows and 8-pixel steps, with a card's padded
    # rows: each table, each thread count, into new arrays and into out=.
    w, h = 723, 97
    rb = pair.packed_row(w) + 68
    _, little, big, _ = case_data(pair, w, h, rb, 1)
    F._use_conversion_kernels("baseline")
    F.set_conversion_threads(1)
    cases = [
        (big_reader, args, little_reader(little, w, h, *args, rb))
        for big_reader, little_reader in pair.readers
        for args, _ in calls((big_reader, little_reader))
    ]
    F._use_conversion_kernels(table)
    for threads in (1, 2, 3):
        F.set_conversion_threads(threads)
        for big_reader, args, want in cases:
            same(big_reader(big, w, h, *args, rb), want)
            out = fresh_out(want)
            got = big_reader(big, w, h, *args, rb, out=out)
            assert got is out
            same(got, want)


def test_r210_bytes():
    # R' = 1023, G' = 0, B' = 0 is the word 0x3FF00000, most significant byte
    # first; R' = 1, G' = 2, B' = 3 is 0x00100803; bits 31-30 are ignored.
    packed = np.array([0x3F, 0xF0, 0, 0, 0x00, 0x10, 0x08, 0x03, 0xC0, 0x10, 0x08, 0x03], np.uint8)
    planes = F.unpack_r210(packed, 3, 1, 12)
    assert [planes[k].tolist() for k in "rgb"] == [[[1023, 1, 1]], [[0, 2, 2]], [[0, 3, 3]]]
    assert F.r210_to_uint16(packed, 3, 1, False, False, 12)[0, 0].tolist() == [65535, 0, 0]
    assert F.r210_to_float(packed, 1, 1, False, 4)[0, 0].tolist() == [1.0, 0.0, 0.0]


def test_r12b_bytes():
    # The block of codes 0, 1, ..., 23 (R'0 = 0, G'0 = 1, B'0 = 2, R'1 = 3, ...)
    # is these nine words, each stored most significant byte first.
    words = [0x02001000, 0x50040030, 0x00700600, 0x0A009008, 0xD00C00B0, 0x00F00E00, 0x12011010, 0x50140130, 0x01701601]
    packed = np.frombuffer(np.array(words, ">u4").tobytes(), np.uint8)
    planes = F.unpack_r12b(packed, 8, 1)
    codes = np.arange(24).reshape(1, 8, 3)
    for i, key in enumerate("rgb"):
        np.testing.assert_array_equal(planes[key], codes[..., i])
    little = np.frombuffer(np.array(words, "<u4").tobytes(), np.uint8)
    same(F.r12b_to_uint16(packed, 7, 1, True, False), F.rgb12_to_uint16(little, 7, 1, True, False))


@pytest.mark.parametrize("fn", [F.r210_to_uint16, F.r210_to_float, F.unpack_r210])
def test_r210_reads_a_cards_rows_by_default(fn):
    # A 720-wide capture has rows of 3072 bytes (64 pixels in 256), not 2880.
    w, h = 720, 2
    _, _, big, _ = case_data(R210, w, h, 3072, 2)
    same(fn(big, w, h), fn(big, w, h, row_bytes=3072))
    tight = np.ascontiguousarray(np.stack([big[y * 3072 : y * 3072 + 2880] for y in range(h)]).reshape(-1))
    with pytest.raises(RuntimeError, match="^Input array size too small for r210 format$"):
        fn(tight, w, h)
    same(fn(tight, w, h, row_bytes=2880), fn(big, w, h))


@pytest.mark.parametrize("fn", [F.r12b_to_uint16, F.r12b_to_float, F.unpack_r12b])
def test_r12b_reads_packed_blocks_by_default(fn):
    w, h = 1281, 2  # 161 blocks of 36 bytes
    _, _, big, _ = case_data(R12B, w, h, 161 * 36, 3)
    same(fn(big, w, h), fn(big, w, h, row_bytes=161 * 36))
    with pytest.raises(RuntimeError, match="^Input array size too small for R12B format$"):
        fn(big[:-1].copy(), w, h)
