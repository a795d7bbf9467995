"""Staging and displaying frames: set_frame_data and display_frame end to end on
a virtual card, and every failure of the two."""

import threading

import numpy as np
import pytest

import framelane
import framelane.virtual as virtual
from support.output import settings, shown_rows

DM = framelane.DisplayMode
PF = framelane.PixelFormat

# 1280-wide rows by the card's frame-size rule.
ROW_1280 = {PF.YUV10: 3424, PF.RGB12: 5760, PF.BGRA: 5120, PF.RGB10: 5120, PF.YUV8: 2560}


def ops(card=0, name=None):
    return [args for c, op, args in virtual.calls(card) if op == name]


def picture(size, seed=0):
    return np.random.default_rng(seed).integers(0, 256, size, dtype=np.uint8)


# --- end to end ------------------------------------------------------------------


@pytest.mark.parametrize("fmt", list(ROW_1280))
def test_displayed_frame_carries_exactly_the_staged_bytes(out, capsys, fmt):
    assert out.setup_output(settings(fmt=fmt))
    row_bytes = ROW_1280[fmt]
    data = picture((720, row_bytes), seed=int(fmt) & 0xFFFF)
    assert out.set_frame_data(data) is True
    assert out.display_frame() is True
    assert capsys.readouterr().err == ""
    (shown,) = virtual.displayed_frames(0)
    # The card's frame has the card's rows; the staged ones are their start.
    assert (shown["width"], shown["height"], shown["row_bytes"]) == (1280, 720, fmt.card_row_bytes(1280))
    assert shown["pixel_format"] == int(fmt)
    assert shown["flags"] & 0x2 == 0
    assert shown["metadata"] is None
    assert shown_rows(shown, row_bytes) == data.tobytes()
    assert virtual.display_count(0) == 1
    # One enable for the whole run; the 4:4:4 flag only for the R'G'B' formats.
    assert len(ops(0, "IDeckLinkOutput::EnableVideoOutput")) == 1
    assert ops(0, "IDeckLinkConfiguration::SetFlag") == [(0x3434346F, fmt in (PF.RGB10, PF.RGB12))]
    assert ops(0, "IDeckLinkOutput::CreateVideoFrame") == [(1280, 720, fmt.card_row_bytes(1280), int(fmt), 0)]


def test_mode_change_while_playing(out):
    assert out.setup_output(settings(DM.HD720p60, PF.BGRA))
    first = picture(5120 * 720, 1)
    assert out.set_frame_data(first) and out.display_frame()
    assert out.setup_output(settings(DM.PAL, PF.YUV10, 720, 576))
    second = picture(1920 * 576, 2)
    assert out.set_frame_data(second) and out.display_frame()
    frames = virtual.displayed_frames(0)
    assert [f["data"] for f in frames] == [first.tobytes(), second.tobytes()]
    assert [(f["width"], f["height"], f["row_bytes"]) for f in frames] == [(1280, 720, 5120), (720, 576, 1920)]
    wanted = ("IDeckLinkOutput::EnableVideoOutput", "IDeckLinkOutput::DisableVideoOutput")
    assert [(op, args) for c, op, args in virtual.calls(0) if op in wanted] == [
        ("IDeckLinkOutput::EnableVideoOutput", (int(DM.HD720p60), 0)),
        ("IDeckLinkOutput::DisableVideoOutput", ()),
        ("IDeckLinkOutput::EnableVideoOutput", (int(DM.PAL), 0)),
    ]
    assert virtual.output_state(0)["mode"] == int(DM.PAL)


def test_same_picture_twice(out):
    assert out.setup_output(settings(fmt=PF.YUV8, width=64, height=8))
    data = picture(128 * 8, 3)
    assert out.set_frame_data(data)
    assert out.display_frame() and out.display_frame()
    assert [f["data"] for f in virtual.displayed_frames(0)] == [data.tobytes()] * 2
    assert len(ops(0, "IDeckLinkOutput::CreateVideoFrame")) == 2  # a fresh frame each time


def test_half_a_picture_replaces_the_first_half(out):
    assert out.setup_output(settings(fmt=PF.BGRA, width=8, height=4))
    size = 8 * 4 * 4
    old = picture(size, 4)
    new = picture(size // 2, 5)
    assert out.set_frame_data(old)
    assert out.set_frame_data(new)
    assert out.display_frame()
    assert virtual.displayed_frames(0)[-1]["data"] == new.tobytes() + old.tobytes()[size // 2 :]


def test_display_before_anything_staged_shows_zeros(out):
    assert out.setup_output(settings(fmt=PF.RGB10, width=6, height=2))
    assert out.display_frame()
    assert shown_rows(virtual.displayed_frames(0)[-1], 24) == bytes(48)


@pytest.mark.parametrize(
    "make",
    [
        lambda b: b.reshape(4, 2, -1),  # any shape
        lambda b: b.astype(np.float64),  # cast element by element
        lambda b: b.astype(np.int32).tolist(),  # a plain list
        lambda b: np.asfortranarray(b.reshape(8, -1)),  # copied to C order first
        lambda b: np.repeat(b, 2)[::2],  # a strided view
    ],
)
def test_array_likes_are_staged_as_uint8_in_row_major_order(out, make):
    assert out.setup_output(settings(fmt=PF.YUV8, width=8, height=4))
    data = picture(64, 6)
    assert out.set_frame_data(make(data))
    assert out.display_frame()
    assert virtual.displayed_frames(0)[-1]["data"] == data.tobytes()


def test_float_array_is_counted_by_elements(out, capsys):
    assert out.setup_output(settings(fmt=PF.YUV8, width=8, height=4))
    assert out.set_frame_data(np.full(64, 3.7, np.float32))  # 256 bytes, 64 elements
    assert out.display_frame()
    assert virtual.displayed_frames(0)[-1]["data"] == bytes([3]) * 64
    assert not out.set_frame_data(np.zeros(65, np.float32))
    assert capsys.readouterr().err == "Frame data too large\n"


def test_staging_before_setup(capsys):
    o = framelane.DeckLinkOutput()
    assert o.set_frame_data(np.zeros(0, np.uint8)) is True
    assert o.set_frame_data(np.zeros(1, np.uint8)) is False
    assert capsys.readouterr().err == "Frame data too large\n"


def test_too_large_leaves_the_staged_picture(out, capsys):
    assert out.setup_output(settings(fmt=PF.YUV10, width=6, height=2))
    data = picture(32, 7)
    assert out.set_frame_data(data)
    assert not out.set_frame_data(np.full(33, 255, np.uint8))
    assert capsys.readouterr().err == "Frame data too large\n"
    assert out.display_frame()
    assert shown_rows(virtual.displayed_frames(0)[-1], 16) == data.tobytes()


def test_unconvertible_argument_raises_type_error(out):
    with pytest.raises(TypeError):
        out.set_frame_data("not an array")
    with pytest.raises(TypeError):
        out.set_frame_data(None)


@pytest.mark.parametrize(
    "make",
    [lambda b: b, memoryview, bytearray, lambda b: np.frombuffer(b, np.uint8)],
    ids=["bytes", "memoryview", "bytearray", "read-only array"],
)
def test_frame_data_may_be_any_buffer(out, capsys, make):
    assert out.setup_output(settings(fmt=PF.BGRA))
    data = picture(5120 * 720, 4).tobytes()
    assert out.set_frame_data(make(data)) is True
    assert out.display_frame() is True
    assert virtual.displayed_frames(0)[-1]["data"] == data
    assert out.set_frame_data(make(data + b"\0")) is False  # one byte too many, refused as for an array
    assert capsys.readouterr().err == "Frame data too large\n"


@pytest.mark.parametrize("value", ["x" * 6_000_000, ["a"] * 100_000, None, {1: 2}])
def test_unreadable_frame_data_is_a_short_type_error(out, value):
    with pytest.raises(TypeError) as caught:
        out.set_frame_data(value)
    message = str(caught.value)
    assert len(message) < 200 and type(value).__name__ in message


def test_encoder_result_goes_out_unchanged(out):
    encode = getattr(framelane, "rgb_uint16_to_yuv10", None)
    if encode is None:
        pytest.skip("converters not built in")
    rgb = np.random.default_rng(8).integers(0, 65536, (720, 1280, 3), dtype=np.uint16)
    try:
        packed = encode(rgb, 1280, 720)
    except TypeError:
        pytest.skip("converter signature differs")
    assert packed.size == 3424 * 720
    assert out.setup_output(settings(fmt=PF.YUV10))
    assert out.set_frame_data(packed)
    assert out.display_frame()
    assert shown_rows(virtual.displayed_frames(0)[-1], 3424) == np.ascontiguousarray(packed).tobytes()


def test_display_ignores_the_enabled_flag(out):
    # display_frame does not look at whether the output is enabled: the card decides.
    assert out.setup_output(settings(fmt=PF.BGRA, width=2, height=2))
    assert out.stop_output()
    virtual.clear_calls()
    out.display_frame()
    assert len(ops(0, "IDeckLinkOutput::DisplayVideoFrameSync")) == 1


# --- failures --------------------------------------------------------------------


def test_display_before_initialize(capsys):
    o = framelane.DeckLinkOutput()
    assert o.display_frame() is False
    assert capsys.readouterr().err == "DeckLink output not initialized\n"


def test_frame_creation_fails(out, capsys):
    assert out.setup_output(settings(fmt=PF.BGRA, width=2, height=2))
    virtual.fail("IDeckLinkOutput::CreateVideoFrame", card=0, times=1)
    assert out.display_frame() is False
    assert capsys.readouterr().err == "Could not create frame\n"
    assert virtual.display_count(0) == 0
    assert ops(0, "IDeckLinkOutput::DisplayVideoFrameSync") == []
    assert out.display_frame() is True


@pytest.mark.parametrize("hdr", [False, True])
def test_frame_buffer_unavailable(out, capsys, hdr):
    if hdr:
        out.set_hdr_metadata(framelane.Gamut.Rec2020, framelane.Eotf.PQ)
    assert out.setup_output(settings(fmt=PF.BGRA, width=2, height=2))
    virtual.fail("IDeckLinkVideoFrame::GetBytes", card=0, times=1)
    assert out.display_frame() is False
    assert capsys.readouterr().err == "Could not get frame buffer\n"
    assert virtual.display_count(0) == 0  # nothing is shown without its picture
    assert virtual.module_references() > 0  # the card is still open ...
    out.cleanup()
    assert virtual.module_references() == 0  # ... and the frame was released


@pytest.mark.parametrize("hdr", [False, True])
def test_display_call_fails(out, capsys, hdr):
    if hdr:
        out.set_hdr_metadata(framelane.Gamut.Rec709, framelane.Eotf.HLG)
    assert out.setup_output(settings(fmt=PF.BGRA, width=2, height=2))
    virtual.fail("IDeckLinkOutput::DisplayVideoFrameSync", card=0, times=1)
    assert out.display_frame() is False
    assert capsys.readouterr().err == "Could not display video frame\n"
    out.cleanup()
    assert virtual.module_references() == 0  # the frame (and any wrapper) released


# --- threads -----------------------------------------------------------------------


def test_display_from_threads_while_staging_and_cleaning_up():
    o = framelane.DeckLinkOutput()
    assert o.initialize(0)
    assert o.setup_output(settings(fmt=PF.BGRA, width=16, height=16))
    o.set_hdr_metadata(framelane.Gamut.Rec2020, framelane.Eotf.PQ)
    results = []

    def play():
        for _ in range(200):
            results.append(o.display_frame())

    players = [threading.Thread(target=play) for _ in range(2)]
    for t in players:
        t.start()
    for i in range(200):
        o.set_frame_data(np.full(1024, i % 256, np.uint8))
    o.cleanup()  # may land while another thread is inside the display call
    for t in players:
        t.join()
    assert results and all(isinstance(r, bool) for r in results)
    for f in virtual.displayed_frames(0):
        # every shown picture is one whole staged picture, never a mix
        assert len(set(f["data"])) == 1
    o.cleanup()
    assert virtual.module_references() == 0
