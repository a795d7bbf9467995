"""HDR metadata of DeckLinkOutput: the HdrStaticMetadata record, the three
setters, and the frame the card receives while HDR is on (the metadata it reads
back, and the wrapper's COM contract as the card's probe saw it)."""

import numpy as np
import pytest

import framelane
import framelane.virtual as virtual
from support.output import settings, shown_rows

DM = framelane.DisplayMode
PF = framelane.PixelFormat
G = framelane.Gamut
E = framelane.Eotf

FIELDS = [
    "display_primaries_red_x",
    "display_primaries_red_y",
    "display_primaries_green_x",
    "display_primaries_green_y",
    "display_primaries_blue_x",
    "display_primaries_blue_y",
    "white_point_x",
    "white_point_y",
    "max_display_mastering_luminance",
    "min_display_mastering_luminance",
    "max_content_light_level",
    "max_frame_average_light_level",
]
DEFAULTS = [0.64, 0.33, 0.3, 0.6, 0.15, 0.06, 0.3127, 0.329, 1000.0, 0.0001, 1000.0, 50.0]
REC2020_PQ = [0.708, 0.292, 0.170, 0.797, 0.131, 0.046, 0.3127, 0.329, 1000.0, 0.0001, 1000.0, 50.0]
ZEROS = [0.0] * 12
CSPC = {G.Rec601: 0x72363031, G.Rec709: 0x72373039, G.Rec2020: 0x32303230}
S_OK = 0
E_INVALIDARG = 0x80000003
E_NOINTERFACE = 0x80000004


def u32(v):
    return v & 0xFFFFFFFF


@pytest.fixture
def out(out):
    """The output, set up for 720p60 v210 frames of 12×2 pixels."""
    assert out.setup_output(settings(DM.HD720p60, PF.YUV10, 12, 2))
    return out


def shown(o):
    assert o.display_frame() is True
    return virtual.displayed_frames(0)[-1]


def values(metadata):
    return [metadata[f] for f in FIELDS]


# --- the record --------------------------------------------------------------------


def test_record_defaults_and_fields():
    m = framelane.HdrStaticMetadata()
    assert [getattr(m, f) for f in FIELDS] == DEFAULTS
    m.max_content_light_level = 4000
    m.white_point_x = -1.5
    assert (m.max_content_light_level, m.white_point_x) == (4000.0, -1.5)
    with pytest.raises(TypeError):
        framelane.HdrStaticMetadata(1.0)


def test_docstrings():
    doc = framelane.DeckLinkOutput.set_hdr_metadata.__doc__
    assert "Set HDR metadata with default values. Stores the values; the next display_frame() call attaches" in doc
    assert "SDI carries metadata per-frame and updates on the next frame without any extra step." in doc
    doc = framelane.DeckLinkOutput.set_hdr_static_metadata.__doc__
    assert "Set HDR Static Metadata (per SMPTE ST 2086 / CEA-861.3 Type 1) with explicit display primaries" in doc
    assert "Clear HDR metadata and reset to SDR" in framelane.DeckLinkOutput.clear_hdr_metadata.__doc__


# --- what the card reads back --------------------------------------------------------


def test_new_object_sends_plain_frames(out):
    f = shown(out)
    assert f["flags"] & 0x2 == 0
    assert f["metadata"] is None


def test_rec2020_pq(out, capsys):
    assert out.set_hdr_metadata(G.Rec2020, E.PQ) is None
    f = shown(out)
    assert f["flags"] & 0x2
    md = f["metadata"]
    assert md["colorspace"] == 0x32303230
    assert md["eotf"] == 2
    assert values(md) == REC2020_PQ
    assert capsys.readouterr().err == ""


@pytest.mark.parametrize("gamut", [G.Rec709, G.Rec601])
def test_rec709_and_rec601_pq_share_primaries(out, gamut):
    out.set_hdr_metadata(gamut, E.PQ)
    md = shown(out)["metadata"]
    assert values(md) == DEFAULTS
    assert md["colorspace"] == CSPC[gamut]
    assert md["eotf"] == 2


@pytest.mark.parametrize(
    "gamut, eotf",
    [(G.Rec2020, E.HLG), (G.Rec709, E.SDR), (G.Rec601, E.HDR_Traditional), (G.Rec2020, E.SDR)],
)
def test_non_pq_frames_carry_zero_static_values(out, gamut, eotf):
    out.set_hdr_metadata(gamut, eotf)
    f = shown(out)
    assert f["flags"] & 0x2  # HDR is on, even for SDR
    md = f["metadata"]
    assert values(md) == ZEROS
    assert md["eotf"] == int(eotf)
    assert md["colorspace"] == CSPC[gamut]


@pytest.mark.parametrize(
    "gamut, code",
    [(G.Rec601, 0x72363031), (G.Rec709, 0x72373039), (G.Rec2020, 0x32303230), (G(7), 0x32303230), (G(-1), 0x32303230)],
)
def test_colour_space_codes(out, gamut, code):
    out.set_hdr_metadata(gamut, E.PQ)
    assert shown(out)["metadata"]["colorspace"] == code


def test_eotf_passes_as_its_number(out):
    out.set_hdr_metadata(G.Rec709, E(9))
    assert shown(out)["metadata"]["eotf"] == 9
    out.set_hdr_metadata(G.Rec709, E(-3))
    assert shown(out)["metadata"]["eotf"] == -3


def test_static_metadata_default_record_equals_rec709_pq(out):
    out.set_hdr_static_metadata(G.Rec709, E.PQ, framelane.HdrStaticMetadata())
    a = shown(out)["metadata"]
    out.set_hdr_metadata(G.Rec709, E.PQ)
    b = shown(out)["metadata"]
    assert a == b


def test_static_metadata_out_of_range_values_pass_unchanged(out):
    m = framelane.HdrStaticMetadata()
    odd = [-0.5, 2.0, 1e300, -1e-300, 0.0, 123.456, -7.0, 1.0, 10000.5, -0.0001, 65535.0, -50.0]
    for f, v in zip(FIELDS, odd):
        setattr(m, f, v)
    out.set_hdr_static_metadata(colorimetry=G.Rec2020, eotf=E.HLG, static_metadata=m)
    md = shown(out)["metadata"]
    assert values(md) == odd  # whatever the EOTF
    assert md["eotf"] == 3


def test_state_is_copied_when_set_and_when_displayed(out):
    m = framelane.HdrStaticMetadata()
    m.max_content_light_level = 600.0
    out.set_hdr_static_metadata(G.Rec2020, E.PQ, m)
    m.max_content_light_level = 1.0  # the object kept its own copy
    assert shown(out)["metadata"]["max_content_light_level"] == 600.0
    out.set_hdr_metadata(G.Rec2020, E.HLG)
    frames = virtual.displayed_frames(0)
    assert frames[-1]["metadata"]["max_content_light_level"] == 600.0  # a shown frame keeps its values
    assert shown(out)["metadata"]["max_content_light_level"] == 0.0


def test_clear_returns_to_plain_frames_and_setters_turn_hdr_on_again(out):
    out.set_hdr_metadata(G.Rec2020, E.PQ)
    assert shown(out)["flags"] & 0x2
    assert out.clear_hdr_metadata() is None
    f = shown(out)
    assert f["flags"] & 0x2 == 0
    assert f["metadata"] is None
    m = framelane.HdrStaticMetadata()
    m.display_primaries_red_x = 0.5
    out.set_hdr_static_metadata(G.Rec601, E.PQ, m)
    md = shown(out)["metadata"]
    assert values(md) == [0.5] + DEFAULTS[1:]
    assert md["colorspace"] == CSPC[G.Rec601]


def test_hdr_state_survives_setup_stop_and_cleanup():
    o = framelane.DeckLinkOutput()
    o.set_hdr_metadata(G.Rec2020, E.PQ)  # before initialize
    assert o.initialize(0)
    s = framelane.VideoSettings()
    s.mode, s.format, s.width, s.height = DM.PAL, PF.BGRA, 4, 2
    assert o.setup_output(s)
    o.stop_output()
    o.cleanup()
    assert o.initialize(0)
    assert o.setup_output(s)
    f = shown(o)
    assert f["flags"] & 0x2
    assert values(f["metadata"]) == REC2020_PQ
    o.cleanup()


def test_hdr_frame_carries_the_picture_and_raster(out):
    out.set_hdr_metadata(G.Rec2020, E.PQ)
    out.set_frame_data(np.arange(64, dtype=np.uint8))
    f = shown(out)
    # The wrapper reports the card frame's rows: 128 bytes, of which the picture's 32 are the start.
    assert (f["width"], f["height"], f["row_bytes"], f["pixel_format"]) == (12, 2, 128, int(PF.YUV10))
    assert shown_rows(f, 32) == bytes(range(64))
    assert f["flags"] == 0x2


def test_parameters_are_enum_members_only(out):
    with pytest.raises(TypeError):
        out.set_hdr_metadata(2, 2)
    with pytest.raises(TypeError):
        out.set_hdr_metadata(G.Rec2020)
    with pytest.raises(TypeError):
        out.set_hdr_static_metadata(G.Rec2020, E.PQ, None)


# --- the wrapper's COM contract, as the card's probe saw it --------------------------


def test_wrapper_interfaces_and_reference_counts(out):
    out.set_hdr_metadata(G.Rec2020, E.PQ)
    probe = shown(out)["probe"]
    qi = probe["qi"]
    for name in ("IUnknown", "IDeckLinkVideoFrame"):
        hr, non_null, same = qi[name]
        assert (u32(hr), non_null, same) == (S_OK, True, True)
    hr, non_null, _ = qi["IDeckLinkVideoFrameMetadataExtensions"]
    assert (u32(hr), non_null) == (S_OK, True)
    hr, non_null, same = qi["unknown"]
    assert (u32(hr), non_null, same) == (E_NOINTERFACE, False, False)
    added, released = probe["addref_release"]
    assert added >= 2 and released == added - 1
    assert u32(probe["get_flag"]) == E_INVALIDARG
    assert u32(probe["get_string"]) == E_INVALIDARG
    hr, size_after = probe["get_bytes"]
    assert (u32(hr), size_after) == (E_INVALIDARG, 0)
    assert u32(probe["get_float_cspc"]) == E_INVALIDARG
    assert u32(probe["get_int_hdrx"]) == E_INVALIDARG


@pytest.mark.parametrize("hdr", [False, True], ids=["plain frame", "hdr wrapper"])
def test_frames_answer_every_interface_a_driver_asks_by_coms_rules(out, hdr):
    # Newer drivers ask each frame they are handed for its ancillary packets
    # and VANC too; the card asks every frame, and checks every answer.
    if hdr:
        out.set_hdr_metadata(G.Rec2020, E.PQ)
    probe = shown(out)["probe"]
    assert probe["com_faults"] == []
    qi = {name: (u32(hr), non_null, same) for name, (hr, non_null, same) in probe["qi"].items()}
    # The card's frame has a packets container: the wrapper answers it through
    # the wrapped frame, as one object with itself (its IUnknown is the wrapper's).
    assert qi["IDeckLinkVideoFrameAncillaryPackets"] == (S_OK, True, True)
    # What the wrapped frame does not have, the wrapper has not either.
    assert qi["IDeckLinkVideoFrameAncillary"] == (E_NOINTERFACE, False, False)
    assert qi["unknown"] == (E_NOINTERFACE, False, False)
    assert qi["IDeckLinkVideoFrameMetadataExtensions"][:2] == ((S_OK, True) if hdr else (E_NOINTERFACE, False))


def test_wrapper_is_released_with_its_frame(out):
    out.set_hdr_metadata(G.Rec2020, E.PQ)
    for _ in range(3):
        shown(out)
    out.cleanup()
    assert virtual.module_references() == 0
