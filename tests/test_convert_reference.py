"""The numpy reference of the conversion arithmetic (support/convert_reference.py)
against hand-computed codes."""

import numpy as np
import pytest

import framelane
from support.convert_reference import encode_422, quantise_chroma


@pytest.mark.parametrize(
    "rgb, narrow, expected",
    [
        ((1.0, 1.0, 1.0), True, (940, 512, 512)),
        ((0.0, 0.0, 0.0), True, (64, 512, 512)),
        ((1.0, 0.0, 0.0), True, (250, 409, 960)),
        ((1.0, 1.0, 1.0), False, (1023, 512, 512)),
    ],
)
def test_reference_quantises_known_codes(rgb, narrow, expected):
    img = np.array([[rgb, rgb]], np.float32)
    yc, cb, cr = encode_422(img, framelane.Gamut.Rec709, False, narrow, 10, 2)
    assert (yc[0, 0], cb[0, 0], cr[0, 0]) == expected


@pytest.mark.parametrize(
    "c, narrow, code", [(1.0, True, 960), (-1.0, True, 64), (0.0, False, 512), (-1.0, False, 1), (1.0, False, 1023)]
)
def test_reference_chroma_examples(c, narrow, code):
    assert quantise_chroma(np.array([c]), 10, narrow)[0] == code
