"""The loopback's test signal: a picture of 75 % bars over a grey ramp, each
frame carrying its number in its top rows, and the check of a captured frame
against the frame it should be.

The picture is made of bands of identical rows, so each band's row is
packed once and written down the band, straight into the card's frame, and a
captured frame is compared in place (its bytes as the capture holds them)
band by band against the band's one expected row. Nothing of a frame's size
is allocated per frame: the frames are the card's, and the comparison works
through a fixed scratch buffer of a few rows."""

from __future__ import annotations

import numpy as np

import framelane

from . import card_frames, packing, pictures

# Rows at the top of every frame that carry its number.
TAG_ROWS = 2

# The number is written as TAG_BITS blocks of TAG_BLOCK pixels, most
# significant bit first, at the left of the tag rows: a 1 as 75 % grey, a 0 as
# 25 % grey, codes every format carries unchanged. Blocks of eight pixels keep
# each block's centre clear of the chroma of its neighbours in 4:2:2.
TAG_BITS = 32
TAG_BLOCK = 8
TAG_LEVELS = (np.float32(0.25), np.float32(0.75))

# Bytes compared at a time: the scratch buffer of the comparison.
COMPARE_BYTES = 1 << 20


def tag_width() -> int:
    return TAG_BITS * TAG_BLOCK


def captured_row_bytes(fmt: framelane.PixelFormat, width: int) -> int:
    """Bytes of a row's pixels in a frame the card delivers (without its padding)."""
    return fmt.row_bytes(width)


def bgra_as_rgb10(packed_row: np.ndarray, width: int) -> np.ndarray:
    """The R10l row a card delivers for one displayed BGRA row: the 8-bit codes
    widened to 16 bits, then packed as full-range R10l."""
    bgra = packed_row.reshape(1, width, 4)
    codes16 = bgra[:, :, 2::-1].astype(np.uint16)
    codes16 *= np.uint16(257)
    return framelane.rgb_uint16_to_rgb10(codes16, width, 1, False, False).reshape(-1)


class LoopbackSignal:
    """The signal for one mode and pixel format: bands of rows as R'G'B' (one
    row each), packed for display, and as the card delivers them back in
    `captured_fmt` (an 8-bit BGRA signal comes back as R10l)."""

    def __init__(self, width: int, height: int, fmt, captured_fmt, matrix) -> None:
        if width < tag_width() or height < 2 * TAG_ROWS:
            raise ValueError(f"a {width}x{height} raster is too small for the loopback picture")
        self.width, self.height = width, height
        self.fmt, self.captured_fmt, self.matrix = fmt, captured_fmt, matrix
        self.row_bytes = fmt.row_bytes(width)
        self.frame_bytes = self.row_bytes * height
        self.captured_used = captured_row_bytes(captured_fmt, width)
        bars = pictures.colour_bars(width, 1, 0.75)
        ramp = pictures.ramp(width, 1)
        # (first row, end row, R'G'B' row); the tag rows are written over the top of the first band.
        self.bands = [(0, height // 2, bars), (height // 2, height, ramp)]
        self.expected_rows = [(max(r0, TAG_ROWS), r1, self.captured(self.pack_row(rgb))) for r0, r1, rgb in self.bands]

    def pack_row(self, rgb_row: np.ndarray, out: np.ndarray | None = None) -> np.ndarray:
        return packing.pack(rgb_row, self.fmt, self.matrix, out=out)

    def captured(self, packed_row: np.ndarray) -> np.ndarray:
        """What the card delivers for a displayed packed row."""
        if int(self.fmt) == int(self.captured_fmt):
            return packed_row
        if self.fmt == framelane.PixelFormat.BGRA and self.captured_fmt == framelane.PixelFormat.RGB10:
            return bgra_as_rgb10(packed_row, self.width)
        raise ValueError(
            f"no known capture of {packing.format_label(self.fmt)} as {packing.format_label(self.captured_fmt)}"
        )

    def tag_row(self, n: int, out: np.ndarray) -> np.ndarray:
        """The top band's R'G'B' row with frame number `n` written into it (in `out`, shape (1, width, 3))."""
        out[...] = self.bands[0][2]
        blocks = out[0, : tag_width()].reshape(TAG_BITS, TAG_BLOCK, 3)
        for bit in range(TAG_BITS):
            blocks[bit] = TAG_LEVELS[(n >> (TAG_BITS - 1 - bit)) & 1]
        return out


class FrameWriter:
    """Writes the signal's frames, each with its number in its tag rows;
    `frame(n)` is what a feeder schedules as frame n. With an output `out`,
    frame n is a card frame from its `acquire_frame`, the whole picture
    written into the card's rows (None when the card gives no frame); with a
    `buffer`, the picture is written into it once and frame n is the buffer
    with frame n's tag rows."""

    def __init__(self, signal: LoopbackSignal, buffer: np.ndarray | None = None, out=None) -> None:
        if (buffer is None) == (out is None):
            raise ValueError("a FrameWriter writes into a buffer or into an output's frames, one of the two")
        self.signal = signal
        self._out = out
        # Each band's packed row, written down the band; the tag rows over the top of the first.
        self._bands = [(max(r0, TAG_ROWS), r1, signal.pack_row(rgb).copy()) for r0, r1, rgb in signal.bands]
        self._tag_rgb = np.empty((1, signal.width, 3), np.float32)
        self._tag_packed = np.empty(signal.row_bytes, np.uint8)
        if buffer is not None:
            self.flat = buffer[: signal.frame_bytes]
            self.rows = self.flat.reshape(signal.height, signal.row_bytes)
            self._write_bands(self.rows)

    def _write_bands(self, rows: np.ndarray) -> None:
        for r0, r1, packed in self._bands:
            rows[r0:r1] = packed

    def _write_tag(self, rows: np.ndarray, n: int) -> None:
        s = self.signal
        s.pack_row(s.tag_row(n % (1 << TAG_BITS), self._tag_rgb), out=self._tag_packed)
        rows[:TAG_ROWS] = self._tag_packed

    def _write(self, rows: np.ndarray, n: int) -> None:
        self._write_bands(rows)
        self._write_tag(rows, n)

    def frame(self, n: int):
        if self._out is None:
            self._write_tag(self.rows, n)
            return self.flat
        s = self.signal
        return card_frames.fill(self._out, s.height, s.row_bytes, lambda rows: self._write(rows, n))


def _words(rows: np.ndarray) -> np.ndarray | None:
    """Rows of bytes (a view into a flat buffer) as rows of 8-byte words, no
    copy; None when their width, stride or address is not a whole number of
    words."""
    if rows.ndim != 2 or rows.shape[1] % 8 or rows.strides[1] != 1 or rows.strides[0] % 8 or rows.ctypes.data % 8:
        return None
    return np.lib.stride_tricks.as_strided(
        rows[:, :0].view(np.uint64) if rows.shape[1] == 0 else rows.view(np.uint64),
        shape=(rows.shape[0], rows.shape[1] // 8),
        strides=(rows.strides[0], 8),
        writeable=False,
    )


class FrameMatch:
    """What a captured frame is: `number` the frame number its tag rows carry
    (None when they carry none the signal would write), `equal` whether every
    byte is the expected one, `differ` how many bytes differ (-1: the frame
    has no picture of the right size)."""

    __slots__ = ("number", "equal", "differ")

    def __init__(self, number: int | None, equal: bool, differ: int) -> None:
        self.number, self.equal, self.differ = number, equal, differ


class FrameComparer:
    """Compares captured frames with the signal, through scratch buffers made once."""

    def __init__(self, signal: LoopbackSignal) -> None:
        self.signal = signal
        self._tag_rgb = np.empty((1, signal.width, 3), np.float32)
        self._tag_packed = np.empty(signal.row_bytes, np.uint8)
        self._decoded = np.empty((1, signal.width, 3), np.uint16)
        self._centres = np.arange(TAG_BITS) * TAG_BLOCK + TAG_BLOCK // 2
        self._weights = np.array([1 << (TAG_BITS - 1 - b) for b in range(TAG_BITS)], np.uint64)
        self._scratch = np.empty(COMPARE_BYTES, np.bool_)

    def rows(self, frame) -> np.ndarray | None:
        """The frame's rows as a (height, used bytes) view, None when it cannot hold them."""
        s = self.signal
        if not frame.valid or frame.width != s.width or frame.height != s.height or frame.row_bytes < s.captured_used:
            return None
        buf = np.frombuffer(frame.data, np.uint8)
        if len(buf) < frame.row_bytes * s.height:
            return None
        return buf[: frame.row_bytes * s.height].reshape(s.height, frame.row_bytes)[:, : s.captured_used]

    def number(self, frame) -> int | None:
        """The frame number the tag rows carry, read from the first row's blocks."""
        s = self.signal
        try:
            packing.decode(frame.data, frame.format, s.width, 1, frame.row_bytes, frame.colorspace, out=self._decoded)
        except (RuntimeError, ValueError):
            return None
        bits = self._decoded[0, self._centres, 1] >= 32768
        return int(np.dot(bits.astype(np.uint64), self._weights))

    def _unequal(self, got: np.ndarray, expected_row: np.ndarray) -> int:
        """Bytes of `got` (rows) that differ from `expected_row`, compared a
        few rows at a time through the scratch buffer: eight bytes at a time
        where the rows allow it, byte by byte only where a difference is."""
        got_words, expected_words = _words(got), _words(expected_row[None, :])
        if got_words is None or expected_words is None:
            got_words, expected_words = got, expected_row[None, :]
        step = max(1, COMPARE_BYTES // max(1, got.shape[1]))
        differ = 0
        for a in range(0, got.shape[0], step):
            chunk = got_words[a : a + step]
            same = self._scratch[: chunk.size].reshape(chunk.shape)
            np.equal(chunk, expected_words, out=same)
            if not same.all():
                rows = got[a : a + step]
                same = self._scratch[: rows.size].reshape(rows.shape)
                np.equal(rows, expected_row, out=same)
                differ += same.size - int(np.count_nonzero(same))
        return differ

    def match(self, frame) -> FrameMatch:
        got = self.rows(frame)
        if got is None:
            return FrameMatch(None, False, -1)
        number = self.number(frame)
        s = self.signal
        expected_tag = s.captured(
            s.pack_row(s.tag_row(number if number is not None else 0, self._tag_rgb), out=self._tag_packed)
        )
        tag_differ = self._unequal(got[:TAG_ROWS], expected_tag)
        if tag_differ:
            number = None
        differ = tag_differ + sum(self._unequal(got[r0:r1], row) for r0, r1, row in s.expected_rows)
        return FrameMatch(number, differ == 0, differ)
