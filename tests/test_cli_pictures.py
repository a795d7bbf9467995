"""framelane play --picture: 16-bit PNG and TIFF files at full depth, 8-bit
files through Pillow, and pictures of another shape letterboxed,
pillarboxed or stretched."""

import struct
import sys
import zlib

import numpy as np
import pytest

import framelane

from support.cli import F, needs_virtual, pack_reference16, run, scheduled_frames, virtual
from support.output import shown_picture

pytestmark = needs_virtual

PAL = (576, 720)


# --- writing test pictures ------------------------------------------------------


def _chunk(kind, payload):
    return struct.pack(">I", len(payload)) + kind + payload + struct.pack(">I", zlib.crc32(kind + payload))


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = np.abs(p - a), np.abs(p - b), np.abs(p - c)
    return np.where((pa <= pb) & (pa <= pc), a, np.where(pb <= pc, b, c))


def png16(samples, filters=(0,)):
    """A 16-bit PNG file of `samples` (height, width, channels: 1 grey, 3 R'G'B', 4 with alpha),
    row r filtered with filters[r % len(filters)]."""
    height, width, channels = samples.shape
    bpp = 2 * channels
    raw = samples.astype(">u2").reshape(height, -1).view(np.uint8).astype(np.int32)
    rows = []
    for r in range(height):
        x = raw[r]
        up = raw[r - 1] if r else np.zeros_like(x)
        left = np.concatenate([np.zeros(bpp, np.int32), x[:-bpp]])
        corner = np.concatenate([np.zeros(bpp, np.int32), up[:-bpp]])
        kind = filters[r % len(filters)]
        guess = [0, left, up, (left + up) // 2, _paeth(left, up, corner)][kind]
        rows.append(bytes([kind]) + ((x - guess) & 0xFF).astype(np.uint8).tobytes())
    colour_type = {1: 0, 2: 4, 3: 2, 4: 6}[channels]
    header = struct.pack(">IIBBBBB", width, height, 16, colour_type, 0, 0, 0)
    return (
        b"\x89PNG\r\n\x1a\n"
        + _chunk(b"IHDR", header)
        + _chunk(b"IDAT", zlib.compress(b"".join(rows)))
        + _chunk(b"IEND", b"")
    )


def tiff16(samples, compression=1, predictor=1, planar=1, order="<", rows_per_strip=7, extra=()):
    """A 16-bit TIFF file of `samples` (height, width, channels: 1 grey, 3 R'G'B', 4 with alpha) in strips,
    with `extra` (tag, type, count, value) entries in its directory."""
    height, width, channels = samples.shape
    planes = [samples[:, :, k : k + 1] for k in range(channels)] if planar == 2 else [samples]
    strips = []
    for plane in planes:
        for top in range(0, height, rows_per_strip):
            part = plane[top : top + rows_per_strip].astype(np.uint16)
            if predictor == 2:
                part = part.copy()
                part[:, 1:] = part[:, 1:] - plane[top : top + rows_per_strip, :-1].astype(np.uint16)
            data = part.astype(order + "u2").tobytes()
            strips.append(zlib.compress(data) if compression == 8 else data)
    body = bytearray(b"II*\x00" if order == "<" else b"MM\x00*") + b"\x00" * 4
    offsets = []
    for data in strips:
        offsets.append(len(body))
        body += data
    if len(body) % 2:
        body += b"\x00"

    def array(code, values):
        nonlocal body
        where = len(body)
        body += struct.pack(f"{order}{len(values)}{code}", *values)
        return where

    bits_at = array("H", [16] * channels) if channels > 2 else 16
    offsets_at = array("I", offsets)
    counts_at = array("I", [len(s) for s in strips])
    entries = [
        (256, 4, 1, width),
        (257, 4, 1, height),
        (258, 3, channels, bits_at),
        (259, 3, 1, compression),
        (262, 3, 1, 2 if channels >= 3 else 1),
        (273, 4, len(strips), offsets_at),
        (277, 3, 1, channels),
        (278, 4, 1, rows_per_strip),
        (279, 4, len(strips), counts_at),
        (284, 3, 1, planar),
        (317, 3, 1, predictor),
    ]
    if channels == 4:
        entries.append((338, 3, 1, 2))
    entries.extend(extra)
    if len(body) % 2:
        body += b"\x00"
    ifd_at = len(body)
    body += struct.pack(order + "H", len(entries))
    for tag, kind, count, value in sorted(entries):
        if kind == 3 and count == 1:
            body += struct.pack(order + "HHIHH", tag, kind, count, value, 0)
        elif kind == 3 and count == 2:
            body += struct.pack(order + "HHIHH", tag, kind, count, value, value)
        else:
            body += struct.pack(order + "HHII", tag, kind, count, value)
    body += struct.pack(order + "I", 0)
    body[4:8] = struct.pack(order + "I", ifd_at)
    return bytes(body)


def noise16(height, width, channels, seed=1):
    """Codes that use all 16 bits, so a picture read at 8 bits would show."""
    return np.random.default_rng(seed).integers(0, 65536, (height, width, channels), dtype=np.uint16)


# --- full depth -------------------------------------------------------------------

PICTURE_FILES = {
    "png": lambda s: png16(s),
    "png every filter": lambda s: png16(s, filters=(0, 1, 2, 3, 4, 4, 3, 1)),
    "png paeth": lambda s: png16(s, filters=(4,)),
    "tiff": lambda s: tiff16(s),
    "tiff big-endian deflate differenced": lambda s: tiff16(s, compression=8, predictor=2, order=">"),
    "tiff planar deflate": lambda s: tiff16(s, compression=8, planar=2, rows_per_strip=100),
}


@pytest.mark.parametrize(
    "kind,fmt",
    [
        ("png", "RGB12"),
        ("png every filter", "YUV10"),
        ("png paeth", "RGB10"),
        ("tiff", "YUV8"),
        ("tiff big-endian deflate differenced", "BGRA"),
        ("tiff planar deflate", "RGB12"),
    ],
)
def test_sixteen_bit_pictures_keep_their_depth(capsys, tmp_path, kind, fmt):
    samples = noise16(*PAL, 3)
    path = tmp_path / ("picture.png" if kind.startswith("png") else "picture.tiff")
    path.write_bytes(PICTURE_FILES[kind](samples))
    code, out, err = run(capsys, "play", "-m", "PAL", "-f", fmt, "-n", "1", "--picture", str(path))
    assert code == 0, err
    assert f"of {path.name} " in out and err == ""
    assert shown_picture(virtual.displayed_frames(0)[-1]) == pack_reference16(samples, getattr(F, fmt))


@pytest.mark.parametrize("mode,size,fmt", [("PAL", PAL, "RGB10"), ("HD720p60", (720, 1280), "YUV10")])
def test_a_picture_is_written_into_the_cards_own_frames(capsys, monkeypatch, tmp_path, mode, size, fmt):
    # Rows all different: the picture goes into each card frame row for row
    # (at 1280 wide, v210 rows shorter than the card's).
    given = scheduled_frames(monkeypatch)
    samples = noise16(*size, 3)
    (tmp_path / "picture.png").write_bytes(png16(samples))
    code, out, err = run(capsys, "play", "-m", mode, "-f", fmt, "-n", "3", "--picture", str(tmp_path / "picture.png"))
    assert code == 0, err
    assert given == [framelane.OutputFrame] * 3
    shown = virtual.displayed_frames(0)
    assert len(shown) == 3 and all(shown_picture(f) == pack_reference16(samples, getattr(F, fmt)) for f in shown)


@pytest.mark.parametrize(
    "channels,write,expected",
    [
        (1, png16, lambda s: np.repeat(s, 3, axis=2)),
        (2, png16, lambda s: np.repeat(s[:, :, :1], 3, axis=2)),
        (4, png16, lambda s: s[:, :, :3]),
        (1, tiff16, lambda s: np.repeat(s, 3, axis=2)),
        (4, tiff16, lambda s: s[:, :, :3]),
    ],
)
def test_grey_and_alpha(capsys, tmp_path, channels, write, expected):
    samples = noise16(*PAL, channels, seed=channels)
    path = tmp_path / ("grey.png" if write is png16 else "grey.tif")
    path.write_bytes(write(samples, filters=(2, 4)) if write is png16 else write(samples, compression=8))
    code, out, err = run(capsys, "play", "-m", "PAL", "-f", "RGB12", "-n", "1", "--picture", str(path))
    assert code == 0, err
    assert shown_picture(virtual.displayed_frames(0)[-1]) == pack_reference16(expected(samples), F.RGB12)


@pytest.mark.parametrize(
    "name,data,words",
    [
        ("cut.png", png16(noise16(20, 30, 3))[:-40], ["cannot read picture", "cut.png"]),
        (
            "filter.png",
            png16(noise16(4, 4, 3))[:33]  # 4 x 4 R'G'B': rows of filter 7, which does not exist
            + _chunk(b"IDAT", zlib.compress((b"\x07" + bytes(24)) * 4))
            + _chunk(b"IEND", b""),
            ["cannot read picture", "unknown row filter"],
        ),
        ("cut.tiff", tiff16(noise16(20, 30, 3))[:200], ["cannot read picture", "cut.tiff"]),
        ("empty.tiff", b"II*\x00\x08\x00\x00\x00\x00\x00", ["cannot read picture", "empty.tiff"]),
    ],
)
def test_damaged_sixteen_bit_pictures(capsys, tmp_path, name, data, words):
    (tmp_path / name).write_bytes(data)
    code, out, err = run(capsys, "play", "-m", "PAL", "-n", "1", "--picture", str(tmp_path / name))
    assert code == 2
    assert err.count("\n") == 1 and "Traceback" not in err
    for word in words:
        assert word in err
    assert virtual.display_count(0) == 0


# 16-bit R'G'B' TIFF files that framelane's own reader does not take: tiles
# (which Pillow reads, at 8 bits), and LZW compression over data that is not
# LZW (which Pillow cannot read either).
TILED = tiff16(noise16(20, 30, 3), extra=[(322, 3, 1, 16), (323, 3, 1, 16)])
NOT_LZW = tiff16(noise16(20, 30, 3), compression=5)


@pytest.mark.parametrize(
    "data,pillow,code,words",
    [
        (
            TILED,
            False,
            2,
            [
                "cannot read picture",
                "it is a 16-bit TIFF file with tiles",
                "only through Pillow (at 8 bits)",
                "pip install",
            ],
        ),
        (
            NOT_LZW,
            True,
            2,
            ["cannot read picture", "it is a 16-bit TIFF file with LZW compression", "and Pillow did not"],
        ),
        (TILED, True, 0, ["note: picture.tiff: a 16-bit TIFF file with tiles is read at 8 bits"]),
    ],
    ids=["tiles without Pillow", "Pillow cannot read it", "tiles through Pillow"],
)
def test_a_picture_only_pillow_would_read_gets_one_message(capsys, tmp_path, monkeypatch, data, pillow, code, words):
    if pillow:
        pytest.importorskip("PIL.Image")
    else:
        monkeypatch.setitem(sys.modules, "PIL", None)  # import PIL fails
    (tmp_path / "picture.tiff").write_bytes(data)
    status, out, err = run(capsys, "play", "-m", "PAL", "-n", "1", "--picture", str(tmp_path / "picture.tiff"))
    assert status == code
    assert err.count("\n") == 1, err  # one message, never a note and then an error
    assert "needs Pillow (16-bit PNG and TIFF files do not)" not in err
    for word in words:
        assert word in err
    assert virtual.display_count(0) == (1 if code == 0 else 0)


# --- shape ------------------------------------------------------------------------

BLACK, WHITE = [0, 0, 0, 255], [255, 255, 255, 255]


@pytest.mark.parametrize(
    "size,fit,rows,columns",
    [
        ((64, 48), [], (0, 1080), (240, 1680)),  # 4:3 pillarboxed
        ((96, 40), [], (140, 940), (0, 1920)),  # 2.4:1 letterboxed
        ((400, 100), ["--fit", "letterbox"], (300, 780), (0, 1920)),  # reduced, 4:1
        ((32, 18), [], (0, 1080), (0, 1920)),  # 16:9 fills the raster
        ((64, 48), ["--fit", "stretch"], (0, 1080), (0, 1920)),
        ((7, 300), ["--fit", "stretch"], (0, 1080), (0, 1920)),
    ],
)
def test_other_shapes_are_boxed_or_stretched(capsys, tmp_path, size, fit, rows, columns):
    width, height = size
    path = tmp_path / "white.png"
    path.write_bytes(png16(np.full((height, width, 3), 65535, np.uint16)))
    code, out, err = run(capsys, "play", "-f", "BGRA", "-n", "1", "--picture", str(path), *fit)
    assert code == 0, err
    bgra = np.frombuffer(virtual.displayed_frames(0)[-1]["data"], np.uint8).reshape(1080, 1920, 4)
    inside = np.zeros((1080, 1920), bool)
    inside[rows[0] : rows[1], columns[0] : columns[1]] = True
    assert (bgra[inside] == WHITE).all()
    assert (bgra[~inside] == BLACK).all()


def test_a_boxed_picture_keeps_its_halves(capsys, tmp_path):
    # Left half at code 10000, right half at 50000; pillarboxed 4:3 on 1080p.
    samples = np.empty((48, 64, 3), np.uint16)
    samples[:, :32], samples[:, 32:] = 10000, 50000
    path = tmp_path / "halves.png"
    path.write_bytes(png16(samples))
    code, out, err = run(capsys, "play", "-f", "RGB12", "-n", "1", "--picture", str(path))
    assert code == 0, err
    expected = np.zeros((1080, 1920, 3), np.uint16)
    expected[:, 240:960], expected[:, 960:1680] = 10000, 50000
    shown = virtual.displayed_frames(0)[-1]["data"]
    expected_rows = np.frombuffer(pack_reference16(expected, F.RGB12), np.uint8).reshape(1080, -1)
    shown_rows = np.frombuffer(shown, np.uint8).reshape(1080, -1)
    # Away from the seam in the middle, every byte is as if drawn at full size.
    group_columns = np.r_[0:100, 140:200, 212:240]  # 8-pixel groups of 36 bytes: pixels 0-799, 1120-1599, 1696-1919
    keep = np.concatenate([np.arange(g * 36, g * 36 + 36) for g in group_columns])
    assert np.array_equal(shown_rows[:, keep], expected_rows[:, keep])


# --- 8-bit files through Pillow -----------------------------------------------------


def test_play_picture_file(capsys, tmp_path):
    Image = pytest.importorskip("PIL.Image")
    left_red_right_blue = np.zeros((36, 64, 3), np.uint8)
    left_red_right_blue[:, :32, 0] = 255
    left_red_right_blue[:, 32:, 2] = 255
    for name in ("picture.png", "picture.tiff"):
        Image.fromarray(left_red_right_blue).save(tmp_path / name)
        code, out, err = run(capsys, "play", "--picture", str(tmp_path / name), "-f", "BGRA", "-n", "1")
        assert code == 0, err
        assert f"of {name}" in out
        shown = virtual.displayed_frames(0)[-1]
        bgra = np.frombuffer(shown["data"], np.uint8).reshape(1080, 1920, 4)
        assert bgra[540, 100].tolist() == [0, 0, 255, 255]
        assert bgra[540, 1800].tolist() == [255, 0, 0, 255]


def test_eight_bit_picture_is_pillarboxed(capsys, tmp_path):
    Image = pytest.importorskip("PIL.Image")
    Image.fromarray(np.full((48, 64, 3), 255, np.uint8)).save(tmp_path / "white.png")
    code, out, err = run(capsys, "play", "--picture", str(tmp_path / "white.png"), "-f", "BGRA", "-n", "1")
    assert code == 0, err
    bgra = np.frombuffer(virtual.displayed_frames(0)[-1]["data"], np.uint8).reshape(1080, 1920, 4)
    assert (bgra[:, :240] == BLACK).all() and (bgra[:, 1680:] == BLACK).all()
    assert (bgra[:, 240:1680] == WHITE).all()


def test_unreadable_picture(capsys, tmp_path):
    pytest.importorskip("PIL.Image")
    path = tmp_path / "notes.png"
    path.write_text("not a picture")
    code, out, err = run(capsys, "play", "--picture", str(path), "-n", "1")
    assert code == 2
    assert err.count("\n") == 1 and "cannot read picture" in err and "notes.png" in err
    assert virtual.display_count(0) == 0
