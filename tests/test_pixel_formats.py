"""The pixel-format table (PixelFormat's fourcc, description, bits,
row_bytes, card_row_bytes and frame_bytes, and framelane.pixel_formats): its
documented values, the rows of the frames the cards' driver makes and
delivers, the converters' row sizes, and the names the output reports."""

import numpy as np
import pytest

import framelane
import framelane.virtual as virtual
from support.capture import open_input, show_picture

PF = framelane.PixelFormat
DM = framelane.DisplayMode
R210, R12B = PF(0x72323130), PF(0x52313242)

# (format, four-character code, description, bits per component), in the table's order.
FACTS = [
    (PF.BGRA, "BGRA", "8-bit BGRA", 8),
    (PF.YUV8, "2vuy", "8-bit YUV (2vuy)", 8),
    (PF.YUV10, "v210", "10-bit YUV (v210)", 10),
    (PF.RGB10, "R10l", "10-bit RGB LE (R10l)", 10),
    (PF.RGB12, "R12L", "12-bit RGB LE (R12L)", 12),
    (R210, "r210", "10-bit RGB BE (r210)", 10),
    (R12B, "R12B", "12-bit RGB BE (R12B)", 12),
]


def test_the_table_lists_the_members_then_the_capture_formats():
    assert framelane.pixel_formats == tuple(fmt for fmt, *_ in FACTS)
    assert framelane.pixel_formats[:5] == tuple(PF.__members__.values())


@pytest.mark.parametrize("fmt, fourcc, description, bits", FACTS, ids=[f[1] for f in FACTS])
def test_codes_names_and_depths(fmt, fourcc, description, bits):
    assert fmt.fourcc == fourcc
    assert int(fmt) == int.from_bytes(fourcc.encode("ascii"), "big")
    assert (fmt.description, fmt.bits) == (description, bits)


# (format, width, packed row, card row): the worked widths of the frame-size
# rule and of the driver's documented rows.
ROWS = [
    (PF.YUV10, 0, 0, 0),
    (PF.YUV10, 1, 16, 128),
    (PF.YUV10, 1280, 3424, 3456),
    (PF.YUV10, 1920, 5120, 5120),
    (PF.YUV8, 1, 2, 2),
    (PF.YUV8, 1919, 3838, 3838),
    (PF.BGRA, 1920, 7680, 7680),
    (PF.RGB10, 1, 4, 256),
    (PF.RGB10, 720, 2880, 3072),
    (PF.RGB12, 1, 36, 36),
    (PF.RGB12, 1280, 5760, 5760),
    (PF.RGB12, 1920, 8640, 8640),
    (R210, 720, 2880, 3072),
    (R12B, 9, 72, 72),
]


@pytest.mark.parametrize("fmt, width, row, card_row", ROWS)
def test_worked_row_sizes(fmt, width, row, card_row):
    assert (fmt.row_bytes(width), fmt.card_row_bytes(width)) == (row, card_row)
    assert fmt.frame_bytes(width, 1080) == row * 1080


def test_sizes_past_32_bits_are_exact():
    big = 2**31 - 1
    assert PF.BGRA.frame_bytes(big, big) == 4 * big * big
    assert PF.YUV10.card_row_bytes(big) == (big + 47) // 48 * 128


@pytest.mark.parametrize(
    "call",
    [
        lambda: PF(7).fourcc,
        lambda: PF(7).description,
        lambda: PF(7).bits,
        lambda: PF(7).row_bytes(1),
        lambda: PF(7).card_row_bytes(1),
        lambda: PF(7).frame_bytes(1, 1),
    ],
)
def test_a_code_outside_the_table_is_refused(call):
    with pytest.raises(ValueError, match="no pixel format has the code 0x00000007"):
        call()


@pytest.mark.parametrize(
    "call",
    [
        lambda: PF.YUV10.row_bytes(-1),
        lambda: PF.YUV10.card_row_bytes(2**31),
        lambda: PF.YUV10.frame_bytes(1, -1),
    ],
)
def test_negative_or_oversized_sizes_are_refused(call):
    with pytest.raises(ValueError, match="must be 0 to 2147483647"):
        call()


# Widths at and around each format's groups (6, 8, 48 and 64 pixels) and the common rasters.
WIDTHS = [1, 2, 3, 5, 6, 7, 8, 9, 12, 47, 48, 49, 63, 64, 65, 95, 97, 719, 720, 1279, 1280, 1281, 1366, 1920, 4095]


@pytest.mark.parametrize("fmt", list(PF.__members__.values()), ids=lambda f: f.fourcc)
def test_card_rows_are_the_shortest_the_driver_takes(fmt):
    """The driver refuses a frame whose rows are shorter than its own: the
    table's card row is taken and one byte less is not, at every width."""
    wrong = []
    with virtual.SdkClient(0) as client:
        assert client.enable_output(DM.HD720p60) == virtual.S_OK
        for width in WIDTHS:
            row = fmt.card_row_bytes(width)
            taken = client.display(b"", width, 2, row, fmt) == virtual.S_OK
            refused = client.display(b"", width, 2, row - 1, fmt) == virtual.E_INVALIDARG
            if not (taken and refused and row >= fmt.row_bytes(width)):
                wrong.append(width)
        client.disable_output()
    assert wrong == []


# (shown format, asked format, delivered format, big-endian R'G'B' only) at
# rasters 720, 800 and 1280 pixels wide: not all whole 6-, 48- or 64-pixel groups.
CAPTURES = [
    (PF.YUV10, PF.YUV10, PF.YUV10, False),
    (PF.YUV8, PF.YUV8, PF.YUV8, False),
    (PF.RGB10, PF.RGB10, PF.RGB10, False),
    (PF.RGB12, PF.RGB12, PF.RGB12, False),
    (PF.RGB10, PF.RGB10, R210, True),
    (PF.RGB12, PF.RGB12, R12B, True),
]


@pytest.mark.parametrize("mode", [DM.PAL, DM.Mode800x600p60, DM.HD720p60], ids=lambda m: m.name)
@pytest.mark.parametrize(
    "shown_fmt, asked, delivered, big_endian_only", CAPTURES, ids=lambda v: getattr(v, "fourcc", v)
)
def test_captured_frames_have_the_card_rows(mode, shown_fmt, asked, delivered, big_endian_only):
    virtual.configure_card(0, frame_interval=0.005, little_endian_rgb_capture=not big_endian_only)
    out, picture = show_picture(mode, shown_fmt)
    inp = open_input(0)
    try:
        assert inp.start_capture(asked, queue_frames=4)
        frame = framelane.CapturedFrame()
        for _ in range(6):
            assert inp.capture_frame(frame, 10000)
            if int(frame.format) == int(delivered):
                break
        assert int(frame.format) == int(delivered) and frame.valid
        assert frame.row_bytes == delivered.card_row_bytes(frame.width)
        assert len(frame.data) == frame.row_bytes * frame.height
        assert picture.shape == (frame.height, shown_fmt.row_bytes(frame.width))
    finally:
        inp.cleanup()
        out.cleanup()


@pytest.mark.parametrize("fmt", framelane.pixel_formats, ids=lambda f: f.fourcc)
def test_the_output_names_and_sizes_its_format_from_the_table(out, fmt):
    # The capture-only formats too: their rows are their own, not the 2 bytes
    # a pixel of a code the table does not hold.
    s = out.get_video_settings(DM.HD720p60)
    s.format = fmt
    assert out.setup_output(s)
    info = out.get_current_output_info()
    assert info.pixel_format_name == fmt.description
    assert out.set_frame_data(np.zeros(fmt.frame_bytes(1280, 720), np.uint8))
    assert not out.set_frame_data(np.zeros(fmt.frame_bytes(1280, 720) + 1, np.uint8))


# The converters: encoders write packed rows; with no row size, readers take
# a card's rows for v210 and r210 and packed rows for the rest.
ENCODERS = [
    (PF.YUV10, framelane.rgb_uint16_to_yuv10, np.uint16),
    (PF.YUV10, framelane.rgb_float_to_yuv10, np.float32),
    (PF.YUV8, framelane.rgb_uint8_to_yuv8, np.uint8),
    (PF.YUV8, framelane.rgb_uint16_to_yuv8, np.uint16),
    (PF.YUV8, framelane.rgb_float_to_yuv8, np.float32),
    (PF.RGB10, framelane.rgb_uint16_to_rgb10, np.uint16),
    (PF.RGB10, framelane.rgb_float_to_rgb10, np.float32),
    (PF.RGB12, framelane.rgb_uint16_to_rgb12, np.uint16),
    (PF.RGB12, framelane.rgb_float_to_rgb12, np.float32),
    (PF.BGRA, framelane.rgb_to_bgra, np.uint8),
]

READERS = [
    (PF.YUV10, "card", [framelane.yuv10_to_rgb_uint16, framelane.yuv10_to_rgb_float, framelane.unpack_v210]),
    (PF.YUV8, "packed", [framelane.yuv8_to_rgb_uint16, framelane.yuv8_to_rgb_float, framelane.unpack_2vuy]),
    (PF.RGB10, "packed", [framelane.rgb10_to_uint16, framelane.rgb10_to_float, framelane.unpack_rgb10]),
    (PF.RGB12, "packed", [framelane.rgb12_to_uint16, framelane.rgb12_to_float, framelane.unpack_rgb12]),
    (R210, "card", [framelane.r210_to_uint16, framelane.r210_to_float, framelane.unpack_r210]),
    (R12B, "packed", [framelane.r12b_to_uint16, framelane.r12b_to_float, framelane.unpack_r12b]),
]

CONVERTER_WIDTHS = [1, 5, 6, 7, 9, 47, 49, 63, 65, 720, 1280]


@pytest.mark.parametrize("fmt, encode, dtype", ENCODERS, ids=lambda v: getattr(v, "__name__", None))
def test_encoders_write_the_packed_rows(fmt, encode, dtype):
    for width in CONVERTER_WIDTHS:
        packed = encode(np.zeros((2, width, 3), dtype), width, 2)
        assert packed.nbytes == fmt.frame_bytes(width, 2), width


@pytest.mark.parametrize("fmt, rows, readers", READERS, ids=[r[0].fourcc for r in READERS])
def test_readers_default_to_the_tables_rows(fmt, rows, readers):
    for width in CONVERTER_WIDTHS:
        row = fmt.card_row_bytes(width) if rows == "card" else fmt.row_bytes(width)
        for read in readers:
            read(np.zeros(row * 2, np.uint8), width, 2)
            with pytest.raises(RuntimeError, match="too small"):
                read(np.zeros(row * 2 - 1, np.uint8), width, 2)
