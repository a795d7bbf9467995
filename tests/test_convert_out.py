"""Caller-owned results: every converter fills an `out=` array (a dict of
three planes for the unpackers) in place and returns it, and refuses any
other `out=` with a ValueError that names the shape and dtype it needs."""

import numpy as np
import pytest

import framelane
from support.formats import PF, R210

F = framelane
rng = np.random.default_rng(7)
H, W = 5, 13

U8 = rng.integers(0, 256, (H, W, 3), dtype=np.uint8)
U16 = rng.integers(0, 65536, (H, W, 3), dtype=np.uint16)
F32 = rng.uniform(-0.1, 1.1, (H, W, 3)).astype(np.float32)
PACKED = rng.integers(0, 256, H * R210.card_row_bytes(W), dtype=np.uint8)  # r210's default rows

# name, input, keyword arguments, result shape, result dtype
ARRAYS = [
    ("rgb_to_bgra", U8, {}, (H, W, 4), "uint8"),
    ("rgb_uint16_to_yuv10", U16, {}, (PF.YUV10.frame_bytes(W, H),), "uint8"),
    ("rgb_float_to_yuv10", F32, {"matrix": F.Gamut.Rec601}, (PF.YUV10.frame_bytes(W, H),), "uint8"),
    ("rgb_uint16_to_rgb10", U16, {"input_narrow_range": False}, (PF.RGB10.frame_bytes(W, H),), "uint8"),
    ("rgb_float_to_rgb10", F32, {}, (PF.RGB10.frame_bytes(W, H),), "uint8"),
    ("rgb_uint16_to_rgb12", U16, {}, (PF.RGB12.frame_bytes(W, H),), "uint8"),
    ("rgb_float_to_rgb12", F32, {}, (PF.RGB12.frame_bytes(W, H),), "uint8"),
    ("rgb_uint8_to_yuv8", U8, {}, (PF.YUV8.frame_bytes(W, H),), "uint8"),
    ("rgb_uint16_to_yuv8", U16, {}, (PF.YUV8.frame_bytes(W, H),), "uint8"),
    ("rgb_float_to_yuv8", F32, {"output_narrow_range": False}, (PF.YUV8.frame_bytes(W, H),), "uint8"),
    ("yuv10_to_rgb_uint16", PACKED, {"row_bytes": 128}, (H, W, 3), "uint16"),
    ("yuv10_to_rgb_float", PACKED, {}, (H, W, 3), "float32"),
    ("yuv8_to_rgb_uint16", PACKED, {"row_bytes": 27}, (H, W, 3), "uint16"),
    ("yuv8_to_rgb_float", PACKED, {}, (H, W, 3), "float32"),
    ("rgb10_to_uint16", PACKED, {}, (H, W, 3), "uint16"),
    ("rgb10_to_float", PACKED, {"row_bytes": 60}, (H, W, 3), "float32"),
    ("rgb12_to_uint16", PACKED, {"output_narrow_range": True}, (H, W, 3), "uint16"),
    ("rgb12_to_float", PACKED, {}, (H, W, 3), "float32"),
    ("r210_to_uint16", PACKED, {}, (H, W, 3), "uint16"),
    ("r210_to_float", PACKED, {"row_bytes": 60, "input_narrow_range": False}, (H, W, 3), "float32"),
    ("r12b_to_uint16", PACKED, {"input_narrow_range": True}, (H, W, 3), "uint16"),
    ("r12b_to_float", PACKED, {}, (H, W, 3), "float32"),
]
# name, plane keys, plane dtype
UNPACKERS = [
    ("unpack_v210", ("y", "cb", "cr"), "uint16"),
    ("unpack_2vuy", ("y", "cb", "cr"), "uint8"),
    ("unpack_rgb10", ("r", "g", "b"), "uint16"),
    ("unpack_rgb12", ("r", "g", "b"), "uint16"),
    ("unpack_r210", ("r", "g", "b"), "uint16"),
    ("unpack_r12b", ("r", "g", "b"), "uint16"),
]


def call(name, arg, kw, **more):
    return getattr(framelane, name)(arg, W, H, **kw, **more)


@pytest.mark.parametrize("name, arg, kw, shape, dtype", ARRAYS, ids=[a[0] for a in ARRAYS])
def test_out_is_filled_in_place_and_returned(name, arg, kw, shape, dtype):
    want = call(name, arg, kw)
    assert want.shape == shape and want.dtype == dtype
    out = np.full(shape, 77, dtype)
    got = call(name, arg, kw, out=out)
    assert got is out
    np.testing.assert_array_equal(out, want)
    assert call(name, arg, kw, out=None).tobytes() == want.tobytes()


def wrong_outs(shape, dtype):
    other = "uint16" if dtype != "uint16" else "float32"
    big = np.zeros(tuple(2 * n for n in shape), dtype)
    buf = np.zeros(int(np.prod(shape)) * np.dtype(dtype).itemsize + 1, np.uint8)
    read_only = np.zeros(shape, dtype)
    read_only.flags.writeable = False
    outs = {
        "dtype": np.zeros(shape, other),
        "byte order": np.zeros(shape, np.dtype(dtype).newbyteorder()) if np.dtype(dtype).itemsize > 1 else None,
        "shape": np.zeros(shape[:-1] + (shape[-1] + 1,), dtype),
        "flat": np.zeros(int(np.prod(shape)), dtype) if len(shape) > 1 else None,
        "strided": big[tuple(slice(None, None, 2) for _ in shape)],
        "fortran": np.asfortranarray(np.zeros(shape, dtype)) if len(shape) > 1 else None,
        "read-only": read_only,
        "misaligned": (
            np.frombuffer(buf, dtype, count=int(np.prod(shape)), offset=1).reshape(shape)
            if np.dtype(dtype).itemsize > 1
            else None
        ),
        "list": np.zeros(shape, dtype).tolist(),
        "bytes": bytearray(int(np.prod(shape)) * np.dtype(dtype).itemsize),
    }
    return [(k, v) for k, v in outs.items() if v is not None]


@pytest.mark.parametrize("name, arg, kw, shape, dtype", ARRAYS, ids=[a[0] for a in ARRAYS])
def test_any_other_out_is_a_value_error_naming_shape_and_dtype(name, arg, kw, shape, dtype):
    text = ", ".join(str(n) for n in shape) + ("," if len(shape) == 1 else "")
    message = f"^out must be a writeable, aligned, C-contiguous {dtype} array of shape \\({text}\\)$"
    for what, out in wrong_outs(shape, dtype):
        with pytest.raises(ValueError, match=message):
            call(name, arg, kw, out=out)


@pytest.mark.parametrize("name, arg, kw, shape, dtype", ARRAYS, ids=[a[0] for a in ARRAYS])
def test_out_sharing_memory_with_the_input_is_refused(name, arg, kw, shape, dtype):
    nbytes = int(np.prod(shape)) * np.dtype(dtype).itemsize
    start = nbytes // 2 // 16 * 16  # the input stays aligned, so it is read where it is
    pool = np.zeros(nbytes + arg.nbytes, np.uint8)
    inp = pool[start : start + arg.nbytes].view(arg.dtype).reshape(arg.shape)
    inp[...] = arg
    out = pool[:nbytes].view(dtype).reshape(shape)
    with pytest.raises(ValueError, match="^out must not share memory with the input array$"):
        call(name, inp, kw, out=out)
    # A view of the same buffer that does not overlap is fine.
    apart = np.zeros(nbytes + arg.nbytes, np.uint8)
    inp2 = apart[nbytes:].view(arg.dtype).reshape(arg.shape)
    inp2[...] = arg
    out2 = apart[:nbytes].view(dtype).reshape(shape)
    np.testing.assert_array_equal(call(name, inp2, kw, out=out2), call(name, arg, kw))


def test_checks_of_the_input_come_first():
    with pytest.raises(RuntimeError, match="^Input array must be HxWx3 RGB format$"):
        F.rgb_to_bgra(np.zeros((2, 2), np.uint8), 2, 2, out=np.zeros(1, np.uint8))
    with pytest.raises(RuntimeError, match="^Input array size too small for v210 format$"):
        F.unpack_v210(np.zeros(3, np.uint8), 6, 1, out=[])


def test_out_is_keyword_only():
    with pytest.raises(TypeError):
        F.rgb_to_bgra(U8, W, H, np.zeros((H, W, 4), np.uint8))
    with pytest.raises(TypeError):
        F.unpack_rgb10(PACKED, W, H, -1, {})


def test_empty_images_fill_nothing_and_return_out():
    out = np.zeros((0, 7, 3), np.float32)
    assert F.yuv10_to_rgb_float(np.zeros(0, np.uint8), 7, 0, out=out) is out
    out = np.zeros(0, np.uint8)
    assert F.rgb_float_to_rgb12(np.zeros((3, 0, 3), np.float32), 0, 3, out=out) is out


def planes(keys, dtype, shape=(H, W)):
    return {k: np.full(shape, 9, dtype) for k in keys}


@pytest.mark.parametrize("name, keys, dtype", UNPACKERS)
def test_unpackers_fill_the_planes_of_the_dict_and_return_it(name, keys, dtype):
    want = call(name, PACKED, {})
    out = planes(keys, dtype)
    arrays = dict(out)
    got = call(name, PACKED, {}, out=out)
    assert got is out
    assert list(out) == list(keys)
    for k in keys:
        assert out[k] is arrays[k]
        np.testing.assert_array_equal(out[k], want[k])
    out = {k: np.zeros((H, W), dtype) for k in reversed(keys)}  # any key order
    call(name, PACKED, {}, out=out)
    for k in keys:
        np.testing.assert_array_equal(out[k], want[k])


@pytest.mark.parametrize("name, keys, dtype", UNPACKERS)
def test_unpackers_refuse_any_other_out(name, keys, dtype):
    other = "float32" if dtype == "uint16" else "uint16"
    message = (
        f"^out must be a dict of three writeable, aligned, C-contiguous {dtype} arrays of shape "
        f"\\({H}, {W}\\) under the keys '{keys[0]}', '{keys[1]}', '{keys[2]}'$"
    )
    bad = [
        [],
        planes(keys, dtype)[keys[0]],
        {k: v for k, v in planes(keys, dtype).items() if k != keys[1]},
        {**planes(keys, dtype), "extra": np.zeros((H, W), dtype)},
        {**planes(keys, dtype), keys[2]: np.zeros((H, W), other)},
        {**planes(keys, dtype), keys[0]: np.zeros((H, W + 1), dtype)},
        {**planes(keys, dtype), keys[1]: np.zeros((W, H), dtype).T},
        {**planes(keys, dtype), keys[1]: [[0] * W] * H},
        {k.upper(): v for k, v in planes(keys, dtype).items()},
    ]
    for out in bad:
        with pytest.raises(ValueError, match=message):
            call(name, PACKED, {}, out=out)


@pytest.mark.parametrize("name, keys, dtype", UNPACKERS)
def test_unpackers_refuse_planes_sharing_memory(name, keys, dtype):
    message = "^out's planes must not share memory with each other or with the input array$"
    p = planes(keys, dtype)
    with pytest.raises(ValueError, match=message):
        call(name, PACKED, {}, out={**p, keys[2]: p[keys[0]]})
    run = np.zeros(2 * H * W, dtype)  # two planes overlapping by one element
    with pytest.raises(ValueError, match=message):
        call(
            name,
            PACKED,
            {},
            out={**p, keys[0]: run[: H * W].reshape(H, W), keys[1]: run[H * W - 1 : 2 * H * W - 1].reshape(H, W)},
        )
    shared = np.zeros(PACKED.size + H * W * 8, np.uint8)
    inp = shared[: PACKED.size]
    inp[...] = PACKED
    with pytest.raises(ValueError, match=message):
        call(
            name,
            inp,
            {},
            out={**p, keys[1]: shared[8 : 8 + H * W * np.dtype(dtype).itemsize].view(dtype).reshape(H, W)},
        )
