"""Array layouts the converters must read safely: samples that do not lie on
a multiple of their size (a field of a packed structured array, a buffer
taken at an odd offset, an odd row stride), packed buffers whose words start
at odd addresses, and images with no pixels at all. The sanitizer build runs
these too, so a misaligned read anywhere is an error there."""

import numpy as np
import pytest

import framelane
from support.formats import PF, R12B, R210

F = framelane
rng = np.random.default_rng(1409)

ENCODERS = [
    (F.rgb_to_bgra, np.uint8),
    (F.rgb_uint16_to_yuv10, np.uint16),
    (F.rgb_float_to_yuv10, np.float32),
    (F.rgb_uint16_to_rgb10, np.uint16),
    (F.rgb_float_to_rgb10, np.float32),
    (F.rgb_uint16_to_rgb12, np.uint16),
    (F.rgb_float_to_rgb12, np.float32),
    (F.rgb_uint8_to_yuv8, np.uint8),
    (F.rgb_uint16_to_yuv8, np.uint16),
    (F.rgb_float_to_yuv8, np.float32),
]

# reader, bytes of a row at width w
READERS = [
    (F.yuv10_to_rgb_uint16, PF.YUV10.row_bytes),
    (F.yuv10_to_rgb_float, PF.YUV10.row_bytes),
    (F.unpack_v210, PF.YUV10.row_bytes),
    (F.yuv8_to_rgb_uint16, PF.YUV8.row_bytes),
    (F.yuv8_to_rgb_float, PF.YUV8.row_bytes),
    (F.unpack_2vuy, PF.YUV8.row_bytes),
    (F.rgb10_to_uint16, PF.RGB10.row_bytes),
    (F.rgb10_to_float, PF.RGB10.row_bytes),
    (F.unpack_rgb10, PF.RGB10.row_bytes),
    (F.rgb12_to_uint16, PF.RGB12.row_bytes),
    (F.rgb12_to_float, PF.RGB12.row_bytes),
    (F.unpack_rgb12, PF.RGB12.row_bytes),
    (F.r210_to_uint16, R210.row_bytes),
    (F.r210_to_float, R210.row_bytes),
    (F.unpack_r210, R210.row_bytes),
    (F.r12b_to_uint16, R12B.row_bytes),
    (F.r12b_to_float, R12B.row_bytes),
    (F.unpack_r12b, R12B.row_bytes),
]


def name(fn):
    return fn.__name__


def image(dtype, h, w):
    if dtype == np.float32:
        img = rng.uniform(-0.2, 1.2, (h, w, 3)).astype(np.float32)
        img.reshape(-1)[:4] = [np.nan, np.inf, -np.inf, 1e30]
        return img
    return rng.integers(0, np.iinfo(dtype).max + 1, (h, w, 3), dtype=dtype)


def structured_field(img):
    """The image as the field of a packed record with a one-byte tag first."""
    h, w, _ = img.shape
    rec = np.zeros((h, w), dtype=[("tag", "u1"), ("rgb", img.dtype, (3,))])
    rec["rgb"] = img
    return rec["rgb"]


def odd_offset(img):
    """The image in a buffer one byte past an aligned start."""
    buf = bytearray(img.nbytes + 1)
    view = np.frombuffer(buf, img.dtype, count=img.size, offset=1).reshape(img.shape)
    view[...] = img
    return view


def odd_row_stride(img):
    """Rows one byte further apart than their pixels need."""
    h, w, _ = img.shape
    item = img.dtype.itemsize
    row = 3 * w * item + 1
    buf = np.zeros(h * row + 8, np.uint8)
    view = np.ndarray(img.shape, img.dtype, buf, 0, (row, 3 * item, item))
    view[...] = img
    return view


MISALIGNED = [structured_field, odd_offset, odd_row_stride]


@pytest.mark.parametrize("fn, dtype", ENCODERS, ids=[name(f) for f, _ in ENCODERS])
@pytest.mark.parametrize("layout", MISALIGNED, ids=[m.__name__ for m in MISALIGNED])
@pytest.mark.parametrize("w", [1, 7, 13, 97])
def test_encoders_read_misaligned_images(fn, dtype, layout, w):
    h = 3
    img = image(dtype, h, w)
    view = layout(img)
    if dtype != np.uint8:
        assert not view.flags.aligned
    np.testing.assert_array_equal(view, img)
    np.testing.assert_array_equal(fn(view, w, h), fn(img, w, h))


def test_the_issue_example():
    rec = np.zeros((1, 2), dtype=[("tag", "u1"), ("rgb", "<u2", (3,))])
    rec["rgb"] = [[60160, 4096, 65535], [0, 32768, 65535]]
    got = np.frombuffer(framelane.rgb_uint16_to_rgb10(rec["rgb"], 2, 1).tobytes(), "<u4")
    assert got.tolist() == [940 << 22 | 64 << 12 | 1023 << 2, 0 << 22 | 512 << 12 | 1023 << 2]


@pytest.mark.parametrize("fn, row", READERS, ids=[name(f) for f, _ in READERS])
@pytest.mark.parametrize("offset", [1, 2, 3])
@pytest.mark.parametrize("w", [1, 7, 13, 97])
def test_readers_take_buffers_at_odd_addresses(fn, row, offset, w):
    h = 3
    n = h * row(w)
    data = rng.integers(0, 256, n, dtype=np.uint8)
    view = np.frombuffer(bytes(offset) + data.tobytes(), np.uint8, offset=offset)
    got, want = fn(view, w, h, row_bytes=row(w)), fn(data, w, h, row_bytes=row(w))
    if isinstance(want, dict):
        assert list(got) == list(want)
        for k in want:
            np.testing.assert_array_equal(got[k], want[k])
    else:
        np.testing.assert_array_equal(got, want)


def same_result(got, want):
    if isinstance(want, dict):
        assert list(got) == list(want)
        for k in want:
            np.testing.assert_array_equal(got[k], want[k])
    else:
        np.testing.assert_array_equal(got, want)


BUFFERS = {
    "bytes": bytes,
    "memoryview of bytes": lambda b: memoryview(bytes(b)),
    "bytearray": bytearray,
    "read-only array": lambda b: np.frombuffer(bytes(b), np.uint8),
}


@pytest.mark.parametrize("fn, row", READERS, ids=[name(f) for f, _ in READERS])
@pytest.mark.parametrize("kind", list(BUFFERS))
def test_readers_take_any_buffer_of_bytes(fn, row, kind):
    w, h = 13, 3
    data = rng.integers(0, 256, h * row(w), dtype=np.uint8)
    same_result(fn(BUFFERS[kind](data.tobytes()), w, h, row_bytes=row(w)), fn(data, w, h, row_bytes=row(w)))


@pytest.mark.parametrize("fn, row", READERS, ids=[name(f) for f, _ in READERS])
@pytest.mark.parametrize("value", ["x" * 6_000_000, [b"ab"] * 100_000, None], ids=["str", "list", "None"])
def test_a_packed_argument_numpy_cannot_read_is_a_short_type_error(fn, row, value):
    with pytest.raises(TypeError) as caught:
        fn(value, 13, 3)
    message = str(caught.value)
    assert message.startswith(f"{name(fn)}(): ") and message.endswith(f"not {type(value).__name__}")
    assert len(message) < 200


# Width 0 with a height far too large to loop over, and the other way round.
EMPTY = [(0, 2**31 - 1), (2**31 - 1, 0), (0, 0)]


@pytest.mark.parametrize("fn, dtype", ENCODERS, ids=[name(f) for f, _ in ENCODERS])
@pytest.mark.parametrize("w, h", EMPTY)
def test_encoders_of_empty_images_return_empty_results(fn, dtype, w, h):
    img = np.lib.stride_tricks.as_strided(np.zeros(3, dtype), (h, w, 3), (0, 0, dtype().itemsize))
    out = fn(img, w, h)
    if fn is F.rgb_to_bgra:
        assert out.shape == (h, w, 4)
    else:
        assert out.shape == (0,) and out.dtype == np.uint8


@pytest.mark.parametrize("fn, row", READERS, ids=[name(f) for f, _ in READERS])
@pytest.mark.parametrize("w, h", [(0, 2**31 - 1), (2**31 - 1, 0), (0, 0), (6, 0)])
def test_readers_of_empty_images_return_empty_results(fn, row, w, h):
    out = fn(np.zeros(0, np.uint8), w, h)
    arrays = out.values() if isinstance(out, dict) else [out]
    for a in arrays:
        assert a.shape[:2] == (h, w) and a.size == 0
