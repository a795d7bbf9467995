"""The pixel formats as the tests name them, all from the module's table
(framelane.pixel_formats): the capture-only codes by their four characters,
and the rows each format's readers take when given no row size."""

import framelane

PF = framelane.PixelFormat
BY_FOURCC = {fmt.fourcc: fmt for fmt in framelane.pixel_formats}
R210 = BY_FOURCC["r210"]
R12B = BY_FOURCC["R12B"]


def default_read_row_bytes(fmt, width):
    """A reader's rows when it is given none: a card's for v210 and r210, the
    formats a card pads, and the packed rows for the rest."""
    return fmt.card_row_bytes(width) if fmt in (PF.YUV10, R210) else fmt.row_bytes(width)
