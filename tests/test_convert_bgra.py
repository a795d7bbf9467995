"""rgb_to_bgra: colour bytes reordered, alpha opaque."""

import numpy as np
import pytest

import framelane


def test_small_image():
    img = np.arange(18, dtype=np.uint8).reshape(2, 3, 3)
    img[0, 0] = (10, 20, 30)
    out = framelane.rgb_to_bgra(img, 3, 2)
    assert out.shape == (2, 3, 4) and out.dtype == np.uint8 and out.flags.c_contiguous
    assert out[0, 0].tolist() == [30, 20, 10, 255]
    np.testing.assert_array_equal(out[..., :3], img[..., ::-1])
    assert (out[..., 3] == 255).all()


def test_empty_and_nested_list():
    assert framelane.rgb_to_bgra(np.zeros((0, 5, 3), np.uint8), 5, 0).shape == (0, 5, 4)
    assert framelane.rgb_to_bgra([[[1, 2, 3]]], 1, 1).tolist() == [[[3, 2, 1, 255]]]


def test_other_dtypes_are_cast_first():
    img = np.array([[[256 + 7, 511, 65535]]], np.uint16)
    assert framelane.rgb_to_bgra(img, 1, 1).tolist() == [[[255, 255, 7, 255]]]
    assert framelane.rgb_to_bgra(np.array([[[1.9, 2.0, 3.2]]]), 1, 1).tolist() == [[[3, 2, 1, 255]]]


@pytest.mark.parametrize(
    "shape, width, height, message",
    [
        ((2, 3, 3), 2, 3, "Array dimensions don't match specified width/height"),
        ((2, 3, 3), -3, 2, "Array dimensions don't match specified width/height"),
        ((2, 3, 3), 3, -2, "Array dimensions don't match specified width/height"),
        ((2, 3, 4), 3, 2, "Input array must be HxWx3 RGB format"),
        ((2, 3, 4), 9, 9, "Input array must be HxWx3 RGB format"),
        ((2, 3), 3, 2, "Input array must be HxWx3 RGB format"),
    ],
)
def test_bad_shapes(shape, width, height, message):
    with pytest.raises(RuntimeError, match="^" + message + "$"):
        framelane.rgb_to_bgra(np.zeros(shape, np.uint8), width, height)


def test_views_convert_like_copies():
    rng = np.random.default_rng(4)
    base = rng.integers(0, 256, (9, 11, 3), dtype=np.uint8)
    for view in (
        base[::2, ::3],
        base[::-1, ::-1],
        base[:, :, ::-1],
        base.transpose(1, 0, 2),
        np.broadcast_to(base[:1, :1], (4, 5, 3)),
    ):
        h, w, _ = view.shape
        np.testing.assert_array_equal(
            framelane.rgb_to_bgra(view, w, h), framelane.rgb_to_bgra(np.ascontiguousarray(view), w, h)
        )
