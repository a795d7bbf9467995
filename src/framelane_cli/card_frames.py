"""Frames filled where the card shows them: a card's own frame from
`acquire_frame`, written through a view of its rows as long as the packed
rows (the card's may be longer: v210 at 1280 wide has 3456 bytes against
3424), its padding zeroed, and handed to the card as it is, without a copy.

The views of a frame live only inside `fill`: a frame goes to the card only
once no array of it is left."""

from __future__ import annotations

from typing import Callable

import numpy as np


def fill(out, height: int, packed_row_bytes: int, write: Callable[[np.ndarray], None]):
    """A card frame of `out`'s current mode and format with `write(rows)`
    having written its picture into `rows`, a (height, packed_row_bytes)
    uint8 view of the frame's rows; None when the card gave no frame (it
    said why)."""
    frame = out.acquire_frame()
    if frame is None:
        return None
    if frame.height != height or frame.row_bytes < packed_row_bytes:
        raise RuntimeError(
            f"the card's frame is {frame.height} rows of {frame.row_bytes} bytes, "
            f"not {height} rows of at least {packed_row_bytes}"
        )
    card_rows = frame.array.reshape(height, frame.row_bytes)
    if frame.row_bytes > packed_row_bytes:
        card_rows[:, packed_row_bytes:] = 0  # the padding, which only the card sees
    write(card_rows[:, :packed_row_bytes])
    del card_rows  # no array of the frame is left when it is handed over
    return frame


def copier(out, packed: np.ndarray, height: int) -> Callable[[int], object]:
    """frame_for(n) for a feeder showing one packed picture: each frame the
    picture written into a card frame. A picture of identical rows (every
    test pattern) is kept as its one row, written down the whole frame; any
    other is copied row for row."""
    rows = packed.reshape(height, -1)
    if height and all(np.array_equal(rows[y], rows[0]) for y in range(height)):
        row = rows[0].copy()

        def write(card_rows: np.ndarray) -> None:
            card_rows[...] = row

    else:

        def write(card_rows: np.ndarray) -> None:
            np.copyto(card_rows, rows)

    row_bytes = rows.shape[1]
    return lambda n: fill(out, height, row_bytes, write)
