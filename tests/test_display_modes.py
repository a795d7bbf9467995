"""Display modes as DeckLinkOutput reports them, and the frame-size rule as the
output applies it to its staging buffer and to the frames it creates."""

import math

import numpy as np
import pytest

import framelane
import framelane.virtual as virtual
from support.output import shown_rows

DM = framelane.DisplayMode
PF = framelane.PixelFormat


def assert_fallback(s, mode):
    assert s.mode == mode
    assert s.format == PF.BGRA
    assert (s.width, s.height, s.framerate) == (1920, 1080, 25.0)
    assert s.colorimetry == framelane.Gamut.Rec709
    assert s.eotf == framelane.Eotf.SDR


# --- get_video_settings ------------------------------------------------------


def test_settings_on_a_new_object_are_the_fallback_with_a_warning(capsys):
    s = framelane.DeckLinkOutput().get_video_settings(DM.HD720p60)
    assert isinstance(s, framelane.VideoSettings)
    assert_fallback(s, DM.HD720p60)
    assert capsys.readouterr().err == "Warning: DeckLink output not initialized, using default settings\n"


def test_settings_argument_is_positional_only():
    o = framelane.DeckLinkOutput()
    with pytest.raises(TypeError):
        o.get_video_settings(mode=DM.HD720p60)
    with pytest.raises(TypeError):
        o.get_video_settings(int(DM.HD720p60))


@pytest.mark.parametrize(
    "mode, width, height, rate",
    [
        (DM.HD720p60, 1280, 720, 60.0),
        (DM.HD1080p2997, 1920, 1080, 30000 / 1001),
        (DM.PAL, 720, 576, 25.0),
        (DM.Mode4kDCI24, 4096, 2160, 24.0),
        (DM.HD1080i5994, 1920, 1080, 30000 / 1001),
    ],
)
def test_settings_take_raster_and_rate_from_the_card(out, capsys, mode, width, height, rate):
    s = out.get_video_settings(mode)
    assert s.mode == mode
    assert (s.width, s.height) == (width, height)
    assert s.framerate == rate
    # Only the raster and the rate come from the card.
    assert s.format == PF.BGRA
    assert s.colorimetry == framelane.Gamut.Rec709 and s.eotf == framelane.Eotf.SDR
    assert capsys.readouterr().err == ""


def test_settings_for_a_code_the_card_does_not_know(out, capsys):
    s = out.get_video_settings(DM(0))
    assert_fallback(s, DM(0))
    assert int(s.mode) == 0
    assert capsys.readouterr().err == "Warning: Could not get display mode information for mode 0, using defaults\n"


def test_settings_warning_prints_the_code_as_signed_decimal(capsys):
    virtual.configure_card(0, modes=[DM.HD720p60])
    o = framelane.DeckLinkOutput()
    assert o.initialize(0)
    assert_fallback(o.get_video_settings(DM.HD1080p25), DM.HD1080p25)
    assert (
        capsys.readouterr().err
        == "Warning: Could not get display mode information for mode 1215312437, using defaults\n"
    )
    o.cleanup()


def test_settings_when_get_display_mode_fails(out, capsys):
    virtual.fail("IDeckLinkOutput::GetDisplayMode", card=0)
    assert_fallback(out.get_video_settings(DM.HD720p60), DM.HD720p60)
    assert "for mode 1752184368, using defaults" in capsys.readouterr().err


def test_settings_after_cleanup_warn_again(capsys):
    o = framelane.DeckLinkOutput()
    assert o.initialize(0)
    o.cleanup()
    capsys.readouterr()
    assert_fallback(o.get_video_settings(DM.HD720p60), DM.HD720p60)
    assert capsys.readouterr().err == "Warning: DeckLink output not initialized, using default settings\n"


# --- get_supported_display_modes ---------------------------------------------


def test_mode_list_on_a_new_object_is_empty(capsys):
    assert framelane.DeckLinkOutput().get_supported_display_modes() == []
    assert capsys.readouterr().err == "DeckLink output not initialized\n"


def test_mode_list_names_every_mode_of_the_card(out, capsys):
    modes = out.get_supported_display_modes()
    assert capsys.readouterr().err == ""
    assert all(isinstance(m, framelane.DisplayModeInfo) for m in modes)
    assert sorted(int(m.display_mode) for m in modes) == sorted(int(v) for v in DM.__members__.values())
    by_mode = {m.display_mode: m for m in modes}
    m = by_mode[DM.HD1080p2997]
    assert (m.name, m.width, m.height) == ("1080p29.97", 1920, 1080)
    assert m.framerate == 30000 / 1001
    assert math.isclose(m.framerate, 29.97002997)
    m = by_mode[DM.PAL]
    assert (m.name, m.width, m.height, m.framerate) == ("PAL", 720, 576, 25.0)


def test_mode_list_keeps_the_card_order_and_every_entry(capsys):
    virtual.configure_card(0, modes=[DM.HD720p60, DM.PAL, DM.HD720p60])
    o = framelane.DeckLinkOutput()
    assert o.initialize(0)
    modes = o.get_supported_display_modes()
    assert [m.display_mode for m in modes] == [DM.HD720p60, DM.PAL, DM.HD720p60]
    assert [m.name for m in modes] == ["720p60", "PAL", "720p60"]
    o.cleanup()


def test_mode_with_unreadable_name_is_listed_with_an_empty_name(capsys):
    virtual.configure_card(0, modes=[DM.PAL, DM.HD720p60])
    o = framelane.DeckLinkOutput()
    assert o.initialize(0)
    virtual.fail("IDeckLinkDisplayMode::GetName", card=0, times=1)
    modes = o.get_supported_display_modes()
    assert [(m.display_mode, m.name, m.width, m.height) for m in modes] == [
        (DM.PAL, "", 720, 576),
        (DM.HD720p60, "720p60", 1280, 720),
    ]
    assert capsys.readouterr().err == ""
    o.cleanup()


def test_code_that_is_no_member_is_listed_as_reported():
    virtual.configure_card(0, modes=[0x12345678])
    o = framelane.DeckLinkOutput()
    assert o.initialize(0)
    (m,) = o.get_supported_display_modes()
    assert int(m.display_mode) == 0x12345678
    assert m.display_mode.name == "???"
    assert (m.name, m.width, m.height, m.framerate) == ("", 640, 480, 25.0)
    o.cleanup()


def test_mode_list_without_iterator(out, capsys):
    virtual.fail("IDeckLinkOutput::GetDisplayModeIterator", card=0)
    assert out.get_supported_display_modes() == []
    assert capsys.readouterr().err == "Could not get display mode iterator\n"


def test_mode_list_ends_at_the_first_failing_next(out):
    virtual.fail("IDeckLinkDisplayModeIterator::Next", card=0, skip=3)
    assert len(out.get_supported_display_modes()) == 3


def test_queries_hold_nothing_afterwards(out):
    out.get_supported_display_modes()
    out.get_video_settings(DM.HD720p60)
    out.get_video_settings(DM(0))
    out.cleanup()
    assert virtual.module_references() == 0


# --- frame-size rule ---------------------------------------------------------

ROW_BYTES = [
    # (format, width, bytes per row)
    (PF.YUV10, 1920, 5120),
    (PF.RGB12, 1920, 8640),
    (PF.BGRA, 1920, 7680),
    (PF.RGB10, 1920, 7680),
    (PF.YUV8, 1920, 3840),
    (PF.YUV10, 1, 16),
    (PF.RGB12, 1, 36),
    (PF.BGRA, 1, 4),
    (PF.RGB10, 1, 4),
    (PF.YUV8, 1, 2),
    (PF.YUV10, 1280, 3424),  # 16 bytes per started group of 6, not the 48-pixel block
    (PF.RGB12, 1280, 5760),
    (PF.YUV10, 6, 16),
    (PF.YUV10, 7, 32),
    (PF.RGB12, 8, 36),
    (PF.RGB12, 9, 72),
    (PF.YUV10, 0, 0),
    (PF.RGB12, 0, 0),
    (PF.BGRA, 0, 0),
    (PF.RGB10, 0, 0),
    (PF.YUV8, 0, 0),
]


def staged_capacity(o, fmt, width, height):
    """Sets the output up and finds the staging buffer's size from what
    set_frame_data accepts: exactly `size` bytes fit, one more does not."""
    s = framelane.VideoSettings()
    s.mode, s.format, s.width, s.height = DM.HD720p60, fmt, width, height
    assert o.setup_output(s)
    return s


@pytest.mark.parametrize("fmt, width, row_bytes", ROW_BYTES)
def test_staging_buffer_holds_row_bytes_times_height(out, capsys, fmt, width, row_bytes):
    height = 3
    staged_capacity(out, fmt, width, height)
    size = row_bytes * height
    assert out.set_frame_data(np.zeros(size, np.uint8))
    assert capsys.readouterr().err == ""
    assert not out.set_frame_data(np.zeros(size + 1, np.uint8))
    assert capsys.readouterr().err == "Frame data too large\n"


@pytest.mark.parametrize("fmt, width, row_bytes", [r for r in ROW_BYTES if r[1] > 0])
def test_created_frames_have_the_cards_rows_holding_the_staged_ones(out, fmt, width, row_bytes):
    staged_capacity(out, fmt, width, 2)
    staged = np.random.default_rng(width).integers(0, 256, row_bytes * 2, dtype=np.uint8)
    assert out.set_frame_data(staged)
    virtual.clear_calls()
    assert out.display_frame()
    card_row = fmt.card_row_bytes(width)
    created = [args for card, op, args in virtual.calls(0) if op == "IDeckLinkOutput::CreateVideoFrame"]
    assert created == [(width, 2, card_row, int(fmt), 0)]
    shown = virtual.displayed_frames(0)[-1]
    assert (shown["width"], shown["height"], shown["row_bytes"]) == (width, 2, card_row)
    assert len(shown["data"]) == card_row * 2
    assert shown_rows(shown, row_bytes) == staged.tobytes()


@pytest.mark.parametrize(
    "fmt, row_bytes",
    [(PF.YUV10, 320 * 16), (PF.RGB12, 240 * 36), (PF.BGRA, 1920 * 4), (PF.RGB10, 1920 * 4), (PF.YUV8, 1920 * 2)],
)
def test_full_hd_frame_sizes(out, capsys, fmt, row_bytes):
    s = framelane.VideoSettings()
    s.mode, s.format = DM.HD1080p25, fmt
    assert out.setup_output(s)
    size = row_bytes * 1080
    assert out.set_frame_data(np.zeros((1080, row_bytes), np.uint8))
    assert not out.set_frame_data(np.zeros(size + 1, np.uint8))
    assert capsys.readouterr().err == "Frame data too large\n"


def test_unreadable_frame_rate_keeps_the_starting_value(out, capsys):
    # No division by a duration the card never gave: the settings keep their
    # fallback rate and a listed mode reports 0.0.
    virtual.fail("IDeckLinkDisplayMode::GetFrameRate", card=0)
    s = out.get_video_settings(DM.HD720p60)
    assert (s.width, s.height, s.framerate) == (1280, 720, 25.0)
    modes = out.get_supported_display_modes()
    assert modes and all(m.framerate == 0.0 for m in modes)
    assert capsys.readouterr().err == ""
