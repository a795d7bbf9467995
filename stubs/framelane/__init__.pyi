"""Python bindings for Blackmagic DeckLink video I/O"""

from types import TracebackType
from typing import ClassVar, Iterator, Literal, SupportsIndex, SupportsInt, TypedDict

from typing_extensions import NotRequired, Self

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import virtual as virtual

__version__: str

# The metaclass pybind11 gives every class it binds (pybind11_builtins.pybind11_type
# at run time); it adds nothing a caller uses.
class _Pybind11Type(type): ...

class PixelFormat(metaclass=_Pybind11Type):
    BGRA: ClassVar[PixelFormat]  # value = 1111970369 ('BGRA')
    YUV8: ClassVar[PixelFormat]  # value = 846624121 ('2vuy')
    YUV10: ClassVar[PixelFormat]  # value = 1983000880 ('v210')
    RGB10: ClassVar[PixelFormat]  # value = 1378955372 ('R10l')
    RGB12: ClassVar[PixelFormat]  # value = 1378955852 ('R12L')
    __members__: ClassVar[dict[str, PixelFormat]]
    def __init__(self, value: SupportsInt | SupportsIndex) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...
    def __index__(self) -> int: ...
    def __int__(self) -> int: ...
    def __getstate__(self) -> int: ...
    def __setstate__(self, state: int) -> None: ...
    @property
    def name(self) -> str: ...
    @property
    def value(self) -> int: ...
    # The pixel-format table. Each raises ValueError for a code that is in no
    # row of it (framelane.pixel_formats lists them all).
    @property
    def fourcc(self) -> str:
        """The four-character code, such as 'v210'"""
    @property
    def description(self) -> str:
        """The name the output reports for the format, such as '10-bit YUV (v210)'"""
    @property
    def bits(self) -> int:
        """Bits per component"""
    def row_bytes(self, width: int) -> int:
        """Bytes of a row of width pixels as the converters write it and the output takes it"""
    def card_row_bytes(self, width: int) -> int:
        """Bytes of a row of width pixels in a frame a card's driver makes or delivers"""
    def frame_bytes(self, width: int, height: int) -> int:
        """Bytes of a frame of width x height pixels in rows of row_bytes(width), as the output takes it"""

class DisplayMode(metaclass=_Pybind11Type):
    NTSC: ClassVar[DisplayMode]  # value = 1853125475 ('ntsc')
    NTSC2398: ClassVar[DisplayMode]  # value = 1853108787 ('nt23')
    PAL: ClassVar[DisplayMode]  # value = 1885432864 ('pal ')
    NTSCp: ClassVar[DisplayMode]  # value = 1853125488 ('ntsp')
    PALp: ClassVar[DisplayMode]  # value = 1885432944 ('palp')
    HD1080p2398: ClassVar[DisplayMode]  # value = 842231923 ('23ps')
    HD1080p24: ClassVar[DisplayMode]  # value = 842297459 ('24ps')
    HD1080p25: ClassVar[DisplayMode]  # value = 1215312437 ('Hp25')
    HD1080p2997: ClassVar[DisplayMode]  # value = 1215312441 ('Hp29')
    HD1080p30: ClassVar[DisplayMode]  # value = 1215312688 ('Hp30')
    HD1080p4795: ClassVar[DisplayMode]  # value = 1215312951 ('Hp47')
    HD1080p48: ClassVar[DisplayMode]  # value = 1215312952 ('Hp48')
    HD1080p50: ClassVar[DisplayMode]  # value = 1215313200 ('Hp50')
    HD1080p5994: ClassVar[DisplayMode]  # value = 1215313209 ('Hp59')
    HD1080p60: ClassVar[DisplayMode]  # value = 1215313456 ('Hp60')
    HD1080p9590: ClassVar[DisplayMode]  # value = 1215314229 ('Hp95')
    HD1080p96: ClassVar[DisplayMode]  # value = 1215314230 ('Hp96')
    HD1080p100: ClassVar[DisplayMode]  # value = 1215312176 ('Hp10')
    HD1080p11988: ClassVar[DisplayMode]  # value = 1215312177 ('Hp11')
    HD1080p120: ClassVar[DisplayMode]  # value = 1215312178 ('Hp12')
    HD1080i50: ClassVar[DisplayMode]  # value = 1214854448 ('Hi50')
    HD1080i5994: ClassVar[DisplayMode]  # value = 1214854457 ('Hi59')
    HD1080i60: ClassVar[DisplayMode]  # value = 1214854704 ('Hi60')
    HD720p50: ClassVar[DisplayMode]  # value = 1752184112 ('hp50')
    HD720p5994: ClassVar[DisplayMode]  # value = 1752184121 ('hp59')
    HD720p60: ClassVar[DisplayMode]  # value = 1752184368 ('hp60')
    Mode2k2398: ClassVar[DisplayMode]  # value = 845886003 ('2k23')
    Mode2k24: ClassVar[DisplayMode]  # value = 845886004 ('2k24')
    Mode2k25: ClassVar[DisplayMode]  # value = 845886005 ('2k25')
    Mode2kDCI2398: ClassVar[DisplayMode]  # value = 845427251 ('2d23')
    Mode2kDCI24: ClassVar[DisplayMode]  # value = 845427252 ('2d24')
    Mode2kDCI25: ClassVar[DisplayMode]  # value = 845427253 ('2d25')
    Mode2kDCI2997: ClassVar[DisplayMode]  # value = 845427257 ('2d29')
    Mode2kDCI30: ClassVar[DisplayMode]  # value = 845427504 ('2d30')
    Mode2kDCI4795: ClassVar[DisplayMode]  # value = 845427767 ('2d47')
    Mode2kDCI48: ClassVar[DisplayMode]  # value = 845427768 ('2d48')
    Mode2kDCI50: ClassVar[DisplayMode]  # value = 845428016 ('2d50')
    Mode2kDCI5994: ClassVar[DisplayMode]  # value = 845428025 ('2d59')
    Mode2kDCI60: ClassVar[DisplayMode]  # value = 845428272 ('2d60')
    Mode2kDCI9590: ClassVar[DisplayMode]  # value = 845429045 ('2d95')
    Mode2kDCI96: ClassVar[DisplayMode]  # value = 845429046 ('2d96')
    Mode2kDCI100: ClassVar[DisplayMode]  # value = 845426992 ('2d10')
    Mode2kDCI11988: ClassVar[DisplayMode]  # value = 845426993 ('2d11')
    Mode2kDCI120: ClassVar[DisplayMode]  # value = 845426994 ('2d12')
    Mode4K2160p2398: ClassVar[DisplayMode]  # value = 879440435 ('4k23')
    Mode4K2160p24: ClassVar[DisplayMode]  # value = 879440436 ('4k24')
    Mode4K2160p25: ClassVar[DisplayMode]  # value = 879440437 ('4k25')
    Mode4K2160p2997: ClassVar[DisplayMode]  # value = 879440441 ('4k29')
    Mode4K2160p30: ClassVar[DisplayMode]  # value = 879440688 ('4k30')
    Mode4K2160p4795: ClassVar[DisplayMode]  # value = 879440951 ('4k47')
    Mode4K2160p48: ClassVar[DisplayMode]  # value = 879440952 ('4k48')
    Mode4K2160p50: ClassVar[DisplayMode]  # value = 879441200 ('4k50')
    Mode4K2160p5994: ClassVar[DisplayMode]  # value = 879441209 ('4k59')
    Mode4K2160p60: ClassVar[DisplayMode]  # value = 879441456 ('4k60')
    Mode4K2160p9590: ClassVar[DisplayMode]  # value = 879442229 ('4k95')
    Mode4K2160p96: ClassVar[DisplayMode]  # value = 879442230 ('4k96')
    Mode4K2160p100: ClassVar[DisplayMode]  # value = 879440176 ('4k10')
    Mode4K2160p11988: ClassVar[DisplayMode]  # value = 879440177 ('4k11')
    Mode4K2160p120: ClassVar[DisplayMode]  # value = 879440178 ('4k12')
    Mode4kDCI2398: ClassVar[DisplayMode]  # value = 878981683 ('4d23')
    Mode4kDCI24: ClassVar[DisplayMode]  # value = 878981684 ('4d24')
    Mode4kDCI25: ClassVar[DisplayMode]  # value = 878981685 ('4d25')
    Mode4kDCI2997: ClassVar[DisplayMode]  # value = 878981689 ('4d29')
    Mode4kDCI30: ClassVar[DisplayMode]  # value = 878981936 ('4d30')
    Mode4kDCI4795: ClassVar[DisplayMode]  # value = 878982199 ('4d47')
    Mode4kDCI48: ClassVar[DisplayMode]  # value = 878982200 ('4d48')
    Mode4kDCI50: ClassVar[DisplayMode]  # value = 878982448 ('4d50')
    Mode4kDCI5994: ClassVar[DisplayMode]  # value = 878982457 ('4d59')
    Mode4kDCI60: ClassVar[DisplayMode]  # value = 878982704 ('4d60')
    Mode4kDCI9590: ClassVar[DisplayMode]  # value = 878983477 ('4d95')
    Mode4kDCI96: ClassVar[DisplayMode]  # value = 878983478 ('4d96')
    Mode4kDCI100: ClassVar[DisplayMode]  # value = 878981424 ('4d10')
    Mode4kDCI11988: ClassVar[DisplayMode]  # value = 878981425 ('4d11')
    Mode4kDCI120: ClassVar[DisplayMode]  # value = 878981426 ('4d12')
    Mode8K4320p2398: ClassVar[DisplayMode]  # value = 946549299 ('8k23')
    Mode8K4320p24: ClassVar[DisplayMode]  # value = 946549300 ('8k24')
    Mode8K4320p25: ClassVar[DisplayMode]  # value = 946549301 ('8k25')
    Mode8K4320p2997: ClassVar[DisplayMode]  # value = 946549305 ('8k29')
    Mode8K4320p30: ClassVar[DisplayMode]  # value = 946549552 ('8k30')
    Mode8K4320p4795: ClassVar[DisplayMode]  # value = 946549815 ('8k47')
    Mode8K4320p48: ClassVar[DisplayMode]  # value = 946549816 ('8k48')
    Mode8K4320p50: ClassVar[DisplayMode]  # value = 946550064 ('8k50')
    Mode8K4320p5994: ClassVar[DisplayMode]  # value = 946550073 ('8k59')
    Mode8K4320p60: ClassVar[DisplayMode]  # value = 946550320 ('8k60')
    Mode8kDCI2398: ClassVar[DisplayMode]  # value = 946090547 ('8d23')
    Mode8kDCI24: ClassVar[DisplayMode]  # value = 946090548 ('8d24')
    Mode8kDCI25: ClassVar[DisplayMode]  # value = 946090549 ('8d25')
    Mode8kDCI2997: ClassVar[DisplayMode]  # value = 946090553 ('8d29')
    Mode8kDCI30: ClassVar[DisplayMode]  # value = 946090800 ('8d30')
    Mode8kDCI4795: ClassVar[DisplayMode]  # value = 946091063 ('8d47')
    Mode8kDCI48: ClassVar[DisplayMode]  # value = 946091064 ('8d48')
    Mode8kDCI50: ClassVar[DisplayMode]  # value = 946091312 ('8d50')
    Mode8kDCI5994: ClassVar[DisplayMode]  # value = 946091321 ('8d59')
    Mode8kDCI60: ClassVar[DisplayMode]  # value = 946091568 ('8d60')
    Mode640x480p60: ClassVar[DisplayMode]  # value = 1986486582 ('vga6')
    Mode800x600p60: ClassVar[DisplayMode]  # value = 1937139510 ('svg6')
    Mode1440x900p50: ClassVar[DisplayMode]  # value = 2004379445 ('wxg5')
    Mode1440x900p60: ClassVar[DisplayMode]  # value = 2004379446 ('wxg6')
    Mode1440x1080p50: ClassVar[DisplayMode]  # value = 1937270581 ('sxg5')
    Mode1440x1080p60: ClassVar[DisplayMode]  # value = 1937270582 ('sxg6')
    Mode1600x1200p50: ClassVar[DisplayMode]  # value = 1970825013 ('uxg5')
    Mode1600x1200p60: ClassVar[DisplayMode]  # value = 1970825014 ('uxg6')
    Mode1920x1200p50: ClassVar[DisplayMode]  # value = 2004187189 ('wux5')
    Mode1920x1200p60: ClassVar[DisplayMode]  # value = 2004187190 ('wux6')
    Mode1920x1440p50: ClassVar[DisplayMode]  # value = 825832501 ('1945')
    Mode1920x1440p60: ClassVar[DisplayMode]  # value = 825832502 ('1946')
    Mode2560x1440p50: ClassVar[DisplayMode]  # value = 2003920949 ('wqh5')
    Mode2560x1440p60: ClassVar[DisplayMode]  # value = 2003920950 ('wqh6')
    Mode2560x1600p50: ClassVar[DisplayMode]  # value = 2003925045 ('wqx5')
    Mode2560x1600p60: ClassVar[DisplayMode]  # value = 2003925046 ('wqx6')
    __members__: ClassVar[dict[str, DisplayMode]]
    def __init__(self, value: SupportsInt | SupportsIndex) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...
    def __index__(self) -> int: ...
    def __int__(self) -> int: ...
    def __getstate__(self) -> int: ...
    def __setstate__(self, state: int) -> None: ...
    @property
    def name(self) -> str: ...
    @property
    def value(self) -> int: ...

class Gamut(metaclass=_Pybind11Type):
    Rec601: ClassVar[Gamut]  # value = 0
    Rec709: ClassVar[Gamut]  # value = 1
    Rec2020: ClassVar[Gamut]  # value = 2
    __members__: ClassVar[dict[str, Gamut]]
    def __init__(self, value: SupportsInt | SupportsIndex) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...
    def __index__(self) -> int: ...
    def __int__(self) -> int: ...
    def __getstate__(self) -> int: ...
    def __setstate__(self, state: int) -> None: ...
    @property
    def name(self) -> str: ...
    @property
    def value(self) -> int: ...

# The converters call their Y'CbCr matrix argument `matrix`; `Matrix` is the
# `Gamut` type itself under a second name.
Matrix = Gamut

class Eotf(metaclass=_Pybind11Type):
    SDR: ClassVar[Eotf]  # value = 0
    HDR_Traditional: ClassVar[Eotf]  # value = 1
    PQ: ClassVar[Eotf]  # value = 2
    HLG: ClassVar[Eotf]  # value = 3
    __members__: ClassVar[dict[str, Eotf]]
    def __init__(self, value: SupportsInt | SupportsIndex) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...
    def __index__(self) -> int: ...
    def __int__(self) -> int: ...
    def __getstate__(self) -> int: ...
    def __setstate__(self, state: int) -> None: ...
    @property
    def name(self) -> str: ...
    @property
    def value(self) -> int: ...

class InputConnection(metaclass=_Pybind11Type):
    SDI: ClassVar[InputConnection]  # value = 1
    HDMI: ClassVar[InputConnection]  # value = 2
    OpticalSDI: ClassVar[InputConnection]  # value = 4
    Component: ClassVar[InputConnection]  # value = 8
    Composite: ClassVar[InputConnection]  # value = 16
    SVideo: ClassVar[InputConnection]  # value = 32
    __members__: ClassVar[dict[str, InputConnection]]
    def __init__(self, value: SupportsInt | SupportsIndex) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...
    def __index__(self) -> int: ...
    def __int__(self) -> int: ...
    def __getstate__(self) -> int: ...
    def __setstate__(self, state: int) -> None: ...
    @property
    def name(self) -> str: ...
    @property
    def value(self) -> int: ...

class HdrStaticMetadata(metaclass=_Pybind11Type):
    # SMPTE ST 2086 / CEA-861.3 static metadata. The defaults are the Rec. 709
    # primaries, the D65 white point, a 1000 / 0.0001 cd/m2 mastering display,
    # MaxCLL 1000 and MaxFALL 50.
    display_primaries_red_x: float
    display_primaries_red_y: float
    display_primaries_green_x: float
    display_primaries_green_y: float
    display_primaries_blue_x: float
    display_primaries_blue_y: float
    white_point_x: float
    white_point_y: float
    max_display_mastering_luminance: float
    min_display_mastering_luminance: float
    max_content_light_level: float
    max_frame_average_light_level: float
    def __init__(self) -> None: ...

class VideoSettings(metaclass=_Pybind11Type):
    # Defaults: HD1080p25, YUV10, 1920 x 1080, 25.0, Rec709, SDR.
    mode: DisplayMode
    format: PixelFormat
    width: int
    height: int
    framerate: float
    colorimetry: Gamut
    eotf: Eotf
    def __init__(self) -> None: ...

class OutputInfo(metaclass=_Pybind11Type):
    display_mode: DisplayMode
    pixel_format: PixelFormat
    width: int
    height: int
    framerate: float
    rgb444_mode_enabled: bool
    display_mode_name: str
    pixel_format_name: str
    def __init__(self) -> None: ...

class DisplayModeInfo(metaclass=_Pybind11Type):
    display_mode: DisplayMode
    name: str
    width: int
    height: int
    framerate: float
    def __init__(self) -> None: ...

class DeviceCapabilities(metaclass=_Pybind11Type):
    name: str
    supports_input: bool
    supports_output: bool
    def __init__(self) -> None: ...

class _PlaybackStatistics(TypedDict):
    scheduled: int
    displayed: int
    late: int
    dropped: int
    flushed: int
    buffered: int
    # Only for a playback with audio.
    audio_samples_scheduled: NotRequired[int]
    audio_samples_buffered: NotRequired[int]
    audio_underruns: NotRequired[int]

class DeckLinkOutput(metaclass=_Pybind11Type):
    def __init__(self) -> None: ...
    def initialize(self, device_index: int = 0) -> bool:
        """Initialize DeckLink device"""
    def setup_output(self, settings: VideoSettings, /) -> bool:
        """Setup video output with specified settings"""
    def set_frame_data(self, frame_data: ArrayLike, /) -> bool:
        """Set frame data from numpy array"""
    def display_frame(self, frame: OutputFrame | None = None) -> bool:
        """Display the current frame synchronously, or an acquired frame as it is"""
    def stop_output(self) -> bool:
        """Stop video output"""
    def cleanup(self) -> None:
        """Cleanup resources"""
    def get_device_list(self) -> list[str]:
        """Get list of available devices"""
    def get_video_settings(self, mode: DisplayMode, /) -> VideoSettings:
        """Get video settings for display mode"""
    def is_pixel_format_supported(self, mode: DisplayMode, format: PixelFormat) -> bool:
        """Check if pixel format is supported for given display mode"""
    def set_hdr_metadata(self, colorimetry: Gamut, eotf: Eotf) -> None:
        """Set HDR metadata with default values. Stores the values; the next display_frame() call attaches them to the emitted frame. HDMI note: BMD's HDMI driver caches the HDR Static Metadata InfoFrame, so a subsequent display_frame() call is required for HDMI consumers to see updated values mid-stream. SDI carries metadata per-frame and updates on the next frame without any extra step."""
    def set_hdr_static_metadata(self, colorimetry: Gamut, eotf: Eotf, static_metadata: HdrStaticMetadata) -> None:
        """Set HDR Static Metadata (per SMPTE ST 2086 / CEA-861.3 Type 1) with explicit display primaries, white point, mastering display luminance, and content light level fields. Stores the values; the next display_frame() call attaches them to the emitted frame. HDMI note: BMD's HDMI driver caches the HDR Static Metadata InfoFrame, so a subsequent display_frame() call is required for HDMI consumers to see updated values mid-stream. SDI carries metadata per-frame and updates on the next frame without any extra step."""
    def clear_hdr_metadata(self) -> None:
        """Clear HDR metadata and reset to SDR"""
    def get_current_output_info(self) -> OutputInfo:
        """Get current output configuration info"""
    def get_supported_display_modes(self) -> list[DisplayModeInfo]:
        """Get list of supported display modes"""
    def start_scheduled_playback(
        self, preroll_frames: int = 3, *, audio_channels: int = 0, audio_sample_bits: int = 32
    ) -> bool:
        """Start hardware-paced playback: the card shows the frames given to schedule_frame() one per frame period, by its own clock, once preroll_frames are queued. audio_channels 2, 8 or 16 (no more than the card carries) plays embedded audio at 48 kHz beside the pictures, in audio_sample_bits 16 or 32: every schedule_frame() then takes the frame's audio."""
    # audio: shape (audio_sample_count(n), channels), int16 or int32 as started.
    def schedule_frame(
        self, data: ArrayLike | OutputFrame, *, audio: NDArray[np.int16] | NDArray[np.int32] | None = None
    ) -> bool:
        """Queue one frame (packed bytes, exactly the current frame size, or an OutputFrame from acquire_frame(), handed to the card as it is) for the next frame time. Waits, without holding the interpreter lock, while the card already holds preroll + 2 frames. With audio: audio is a numpy array of shape (audio_sample_count(n), channels), int16 or int32 as started, scheduled at the frame's own display time; anything else is refused with one line and nothing is scheduled."""
    def stop_scheduled_playback(self) -> bool:
        """Show the frames already queued, then stop scheduled playback."""
    def get_playback_statistics(self) -> _PlaybackStatistics:
        """Frames scheduled, displayed (late ones included), late, dropped, flushed and buffered now, as a dict. A playback with audio also has audio_samples_scheduled, audio_samples_buffered (with the card now) and audio_underruns (frames whose audio found the card's audio buffer empty)."""
    def audio_sample_count(self, frame_number: int) -> int:
        """The 48 kHz sample frames that go with frame frame_number of the scheduled playback (or of the enabled mode): from the sample nearest its start, (2 x n x 48000 x duration + scale) // (2 x scale), to the one nearest the next frame's; -1 when the mode is unknown."""
    def acquire_frame(self) -> OutputFrame | None:
        """A card's frame for the current mode and format to fill in place (OutputFrame), or None after saying why not"""
    # `with DeckLinkOutput() as out:` calls cleanup() on leaving.
    def __enter__(self) -> Self: ...
    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
        /,
    ) -> None: ...

def get_device_capabilities(device_index: int = 0) -> DeviceCapabilities:
    """Get device capabilities (name and supported input/output)"""

class OutputFrame(metaclass=_Pybind11Type):
    """A card's frame to fill in place (from DeckLinkOutput.acquire_frame()): `array` is its memory, height x row_bytes bytes in the card's own rows, for converters' out= or row by row. Handed to schedule_frame() or display_frame() it goes to the card as it is, without a copy; from then on it cannot be written (a call that fails before the card takes it leaves it writeable)."""
    # No constructor: a frame comes from DeckLinkOutput.acquire_frame(); calling the class raises TypeError.
    def __init__(self, *args: object, **kwargs: object) -> None: ...
    @property
    def array(self) -> NDArray[np.uint8]:
        """The frame's bytes, writeable: a 1-D uint8 array of height x row_bytes"""
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def row_bytes(self) -> int:
        """The card's row size, padding included"""
    @property
    def pixel_format(self) -> PixelFormat: ...
    @property
    def handed_over(self) -> bool:
        """True once the frame went to the card (scheduled or displayed)"""

class _DriverInfo(TypedDict):
    driver: str | None
    library: str | None
    version: str | None
    reason: str | None

class _DeviceDetails(TypedDict):
    index: int
    display_name: str
    model_name: str
    input_connections: int
    output_connections: int
    supports_format_detection: bool | None
    supports_hdr_metadata: bool | None
    duplex: Literal["full", "half", "simplex", "inactive"] | None

def driver_info() -> _DriverInfo:
    """Which driver serves the cards: {'driver': 'vendor' or 'virtual', 'library': path or None, 'version': text or None, 'reason': why the vendor driver is not in use, or None}."""

def get_device_details(device_index: int = 0) -> _DeviceDetails | None:
    """A card's names, connections and features (and its duplex mode in the active profile: 'full', 'half', 'simplex', 'inactive' or None) as a dict, or None when there is no card at that index."""

def rgb_to_bgra(
    rgb_array: ArrayLike,
    width: int,
    height: int,
    *,
    out: NDArray[np.uint8] | None = None,
) -> NDArray[np.uint8]:
    """Convert RGB numpy array to BGRA format"""

def rgb_uint16_to_yuv10(
    rgb_array: ArrayLike,
    width: int,
    height: int,
    matrix: Gamut = Gamut.Rec709,
    input_narrow_range: bool = False,
    output_narrow_range: bool = True,
    *,
    out: NDArray[np.uint8] | None = None,
) -> NDArray[np.uint8]:
    """Convert R'G'B' uint16 numpy array to 10-bit Y'CbCr v210 format"""

def rgb_float_to_yuv10(
    rgb_array: ArrayLike,
    width: int,
    height: int,
    matrix: Gamut = Gamut.Rec709,
    output_narrow_range: bool = True,
    *,
    out: NDArray[np.uint8] | None = None,
) -> NDArray[np.uint8]:
    """Convert R'G'B' float numpy array to 10-bit Y'CbCr v210 format"""

def rgb_uint16_to_rgb10(
    rgb_array: ArrayLike,
    width: int,
    height: int,
    input_narrow_range: bool = True,
    output_narrow_range: bool = True,
    *,
    out: NDArray[np.uint8] | None = None,
) -> NDArray[np.uint8]:
    """Convert R'G'B' uint16 numpy array to 10-bit R'G'B' r210 format"""

def rgb_float_to_rgb10(
    rgb_array: ArrayLike,
    width: int,
    height: int,
    output_narrow_range: bool = True,
    *,
    out: NDArray[np.uint8] | None = None,
) -> NDArray[np.uint8]:
    """Convert R'G'B' float numpy array to 10-bit R'G'B' r210 format"""

def rgb_uint16_to_rgb12(
    rgb_array: ArrayLike,
    width: int,
    height: int,
    input_narrow_range: bool = False,
    output_narrow_range: bool = False,
    *,
    out: NDArray[np.uint8] | None = None,
) -> NDArray[np.uint8]:
    """Convert R'G'B' uint16 numpy array to 12-bit R'G'B' format"""

def rgb_float_to_rgb12(
    rgb_array: ArrayLike,
    width: int,
    height: int,
    output_narrow_range: bool = False,
    *,
    out: NDArray[np.uint8] | None = None,
) -> NDArray[np.uint8]:
    """Convert R'G'B' float numpy array to 12-bit R'G'B' format"""

def yuv10_to_rgb_uint16(
    yuv_array: ArrayLike,
    width: int,
    height: int,
    matrix: Gamut = Gamut.Rec709,
    input_narrow_range: bool = True,
    output_narrow_range: bool = False,
    row_bytes: int = -1,
    *,
    out: NDArray[np.uint16] | None = None,
) -> NDArray[np.uint16]:
    """Convert 10-bit Y'CbCr v210 format to R'G'B' uint16 numpy array"""

def yuv10_to_rgb_float(
    yuv_array: ArrayLike,
    width: int,
    height: int,
    matrix: Gamut = Gamut.Rec709,
    input_narrow_range: bool = True,
    row_bytes: int = -1,
    *,
    out: NDArray[np.float32] | None = None,
) -> NDArray[np.float32]:
    """Convert 10-bit Y'CbCr v210 format to R'G'B' float numpy array"""

def unpack_v210(
    yuv_array: ArrayLike,
    width: int,
    height: int,
    row_bytes: int = -1,
    *,
    out: dict[str, NDArray[np.uint16]] | None = None,
) -> dict[str, NDArray[np.uint16]]:
    """Unpack 10-bit Y'CbCr v210 format to separate Y', Cb, Cr arrays (returns dict with 'y', 'cb', 'cr' keys)"""

def yuv8_to_rgb_uint16(
    yuv_array: ArrayLike,
    width: int,
    height: int,
    matrix: Gamut = Gamut.Rec709,
    input_narrow_range: bool = True,
    output_narrow_range: bool = False,
    row_bytes: int = -1,
    *,
    out: NDArray[np.uint16] | None = None,
) -> NDArray[np.uint16]:
    """Convert 8-bit Y'CbCr 2vuy format to R'G'B' uint16 numpy array"""

def yuv8_to_rgb_float(
    yuv_array: ArrayLike,
    width: int,
    height: int,
    matrix: Gamut = Gamut.Rec709,
    input_narrow_range: bool = True,
    row_bytes: int = -1,
    *,
    out: NDArray[np.float32] | None = None,
) -> NDArray[np.float32]:
    """Convert 8-bit Y'CbCr 2vuy format to R'G'B' float numpy array"""

def rgb_uint8_to_yuv8(
    rgb_array: ArrayLike,
    width: int,
    height: int,
    matrix: Gamut = Gamut.Rec709,
    input_narrow_range: bool = False,
    output_narrow_range: bool = True,
    *,
    out: NDArray[np.uint8] | None = None,
) -> NDArray[np.uint8]:
    """Convert R'G'B' uint8 numpy array to 8-bit Y'CbCr 2vuy format"""

def rgb_uint16_to_yuv8(
    rgb_array: ArrayLike,
    width: int,
    height: int,
    matrix: Gamut = Gamut.Rec709,
    input_narrow_range: bool = False,
    output_narrow_range: bool = True,
    *,
    out: NDArray[np.uint8] | None = None,
) -> NDArray[np.uint8]:
    """Convert R'G'B' uint16 numpy array to 8-bit Y'CbCr 2vuy format"""

def rgb_float_to_yuv8(
    rgb_array: ArrayLike,
    width: int,
    height: int,
    matrix: Gamut = Gamut.Rec709,
    output_narrow_range: bool = True,
    *,
    out: NDArray[np.uint8] | None = None,
) -> NDArray[np.uint8]:
    """Convert R'G'B' float numpy array to 8-bit Y'CbCr 2vuy format"""

def unpack_2vuy(
    yuv_array: ArrayLike,
    width: int,
    height: int,
    row_bytes: int = -1,
    *,
    out: dict[str, NDArray[np.uint8]] | None = None,
) -> dict[str, NDArray[np.uint8]]:
    """Unpack 8-bit Y'CbCr 2vuy format to separate Y', Cb, Cr arrays (returns dict with 'y', 'cb', 'cr' keys)"""

def rgb10_to_uint16(
    rgb_array: ArrayLike,
    width: int,
    height: int,
    input_narrow_range: bool = True,
    output_narrow_range: bool = False,
    row_bytes: int = -1,
    *,
    out: NDArray[np.uint16] | None = None,
) -> NDArray[np.uint16]:
    """Convert 10-bit R'G'B' (R10l) format to R'G'B' uint16 numpy array"""

def rgb10_to_float(
    rgb_array: ArrayLike,
    width: int,
    height: int,
    input_narrow_range: bool = True,
    row_bytes: int = -1,
    *,
    out: NDArray[np.float32] | None = None,
) -> NDArray[np.float32]:
    """Convert 10-bit R'G'B' (R10l) format to R'G'B' float numpy array"""

def unpack_rgb10(
    rgb_array: ArrayLike,
    width: int,
    height: int,
    row_bytes: int = -1,
    *,
    out: dict[str, NDArray[np.uint16]] | None = None,
) -> dict[str, NDArray[np.uint16]]:
    """Unpack 10-bit R'G'B' (R10l) format to separate R', G', B' arrays (returns dict with 'r', 'g', 'b' keys)"""

def rgb12_to_uint16(
    rgb_array: ArrayLike,
    width: int,
    height: int,
    input_narrow_range: bool = False,
    output_narrow_range: bool = False,
    row_bytes: int = -1,
    *,
    out: NDArray[np.uint16] | None = None,
) -> NDArray[np.uint16]:
    """Convert 12-bit R'G'B' (R12L) format to R'G'B' uint16 numpy array"""

def rgb12_to_float(
    rgb_array: ArrayLike,
    width: int,
    height: int,
    input_narrow_range: bool = False,
    row_bytes: int = -1,
    *,
    out: NDArray[np.float32] | None = None,
) -> NDArray[np.float32]:
    """Convert 12-bit R'G'B' (R12L) format to R'G'B' float numpy array"""

def unpack_rgb12(
    rgb_array: ArrayLike,
    width: int,
    height: int,
    row_bytes: int = -1,
    *,
    out: dict[str, NDArray[np.uint16]] | None = None,
) -> dict[str, NDArray[np.uint16]]:
    """Unpack 12-bit R'G'B' (R12L) format to separate R', G', B' arrays (returns dict with 'r', 'g', 'b' keys)"""

def r210_to_uint16(
    rgb_array: ArrayLike,
    width: int,
    height: int,
    input_narrow_range: bool = True,
    output_narrow_range: bool = False,
    row_bytes: int = -1,
    *,
    out: NDArray[np.uint16] | None = None,
) -> NDArray[np.uint16]:
    """Convert 10-bit R'G'B' r210 (big-endian) format to R'G'B' uint16 numpy array"""

def r210_to_float(
    rgb_array: ArrayLike,
    width: int,
    height: int,
    input_narrow_range: bool = True,
    row_bytes: int = -1,
    *,
    out: NDArray[np.float32] | None = None,
) -> NDArray[np.float32]:
    """Convert 10-bit R'G'B' r210 (big-endian) format to R'G'B' float numpy array"""

def unpack_r210(
    rgb_array: ArrayLike,
    width: int,
    height: int,
    row_bytes: int = -1,
    *,
    out: dict[str, NDArray[np.uint16]] | None = None,
) -> dict[str, NDArray[np.uint16]]:
    """Unpack 10-bit R'G'B' r210 (big-endian) format to separate R', G', B' arrays (returns dict with 'r', 'g', 'b' keys)"""

def r12b_to_uint16(
    rgb_array: ArrayLike,
    width: int,
    height: int,
    input_narrow_range: bool = False,
    output_narrow_range: bool = False,
    row_bytes: int = -1,
    *,
    out: NDArray[np.uint16] | None = None,
) -> NDArray[np.uint16]:
    """Convert 12-bit R'G'B' R12B (big-endian) format to R'G'B' uint16 numpy array"""

def r12b_to_float(
    rgb_array: ArrayLike,
    width: int,
    height: int,
    input_narrow_range: bool = False,
    row_bytes: int = -1,
    *,
    out: NDArray[np.float32] | None = None,
) -> NDArray[np.float32]:
    """Convert 12-bit R'G'B' R12B (big-endian) format to R'G'B' float numpy array"""

def unpack_r12b(
    rgb_array: ArrayLike,
    width: int,
    height: int,
    row_bytes: int = -1,
    *,
    out: dict[str, NDArray[np.uint16]] | None = None,
) -> dict[str, NDArray[np.uint16]]:
    """Unpack 12-bit R'G'B' R12B (big-endian) format to separate R', G', B' arrays (returns dict with 'r', 'g', 'b' keys)"""

def conversion_kernels() -> str:
    """Name of the conversion kernel table in use: 'avx2' or 'baseline' (FRAMELANE_KERNELS=baseline forces it)"""

def set_conversion_threads(n: SupportsIndex) -> None:
    """Set how many threads each conversion uses (1 to 1024; 1 converts on the calling thread)"""

def get_conversion_threads() -> int:
    """Number of threads each conversion uses (by default the CPUs this process may run on, at most 1024)"""

class CapturedFrame(metaclass=_Pybind11Type):
    # Filled in by DeckLinkInput.capture_frame; every field is read-only.
    @property
    def data(self) -> memoryview: ...
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def row_bytes(self) -> int: ...
    @property
    def format(self) -> PixelFormat: ...
    @property
    def mode(self) -> DisplayMode: ...
    @property
    def colorspace(self) -> Gamut: ...
    @property
    def eotf(self) -> Eotf: ...
    @property
    def has_metadata(self) -> bool: ...
    @property
    def valid(self) -> bool: ...
    @property
    def display_primaries_red_x(self) -> float: ...
    @property
    def display_primaries_red_y(self) -> float: ...
    @property
    def display_primaries_green_x(self) -> float: ...
    @property
    def display_primaries_green_y(self) -> float: ...
    @property
    def display_primaries_blue_x(self) -> float: ...
    @property
    def display_primaries_blue_y(self) -> float: ...
    @property
    def has_display_primaries(self) -> bool: ...
    @property
    def white_point_x(self) -> float: ...
    @property
    def white_point_y(self) -> float: ...
    @property
    def has_white_point(self) -> bool: ...
    @property
    def max_display_mastering_luminance(self) -> float: ...
    @property
    def min_display_mastering_luminance(self) -> float: ...
    @property
    def has_mastering_luminance(self) -> bool: ...
    @property
    def max_content_light_level(self) -> float: ...
    @property
    def has_max_cll(self) -> bool: ...
    @property
    def max_frame_average_light_level(self) -> float: ...
    @property
    def has_max_fall(self) -> bool: ...
    @property
    def has_timecode(self) -> bool: ...
    @property
    def timecode_hours(self) -> int: ...
    @property
    def timecode_minutes(self) -> int: ...
    @property
    def timecode_seconds(self) -> int: ...
    @property
    def timecode_frames(self) -> int: ...
    @property
    def timecode_is_drop_frame(self) -> bool: ...
    # Where the frame was: its number among the frames delivered with an input
    # source since start_capture (a gap is a lost frame), its stream time and
    # duration in its mode's time scale, and the card's timestamp in
    # nanoseconds; 0 when the card could not say.
    @property
    def frame_number(self) -> int: ...
    @property
    def stream_time(self) -> int: ...
    @property
    def frame_duration(self) -> int: ...
    @property
    def hardware_time(self) -> int: ...
    # The embedded audio that came with the frame (capture with audio): its
    # samples, whether a packet came, and its first sample's number on the
    # input's stream at 48 kHz.
    @property
    def audio(self) -> NDArray[np.int16] | NDArray[np.int32]:
        """The frame's audio: a read-only numpy array of shape (samples, channels), int16 or int32, over the frame's own copy of the packet (no further copy); empty when the frame came without audio (has_audio_packet False)."""
    @property
    def has_audio_packet(self) -> bool: ...
    @property
    def audio_packet_time(self) -> int: ...
    def __init__(self) -> None: ...

class DeckLinkInput(metaclass=_Pybind11Type):
    def __init__(self) -> None: ...
    def initialize(self, device_index: int = 0, input_connection: InputConnection | None = None) -> bool:
        """Initialize DeckLink device for input"""
    # queue_frames=0 keeps only the latest frame (capture_frame takes one newer
    # than its call); N > 0 lets up to N frames wait, capture_frame takes the
    # oldest and a full queue drops its oldest; negative: False with one line.
    # audio_channels 2, 8 or 16 (no more than the card carries) also captures
    # the embedded audio at 48 kHz in audio_sample_bits 16 or 32.
    def start_capture(
        self,
        format: PixelFormat = PixelFormat.YUV10,
        queue_frames: int = 0,
        mode: DisplayMode | None = None,
        audio_channels: int = 0,
        audio_sample_bits: int = 32,
    ) -> bool:
        """Start capturing with specified or auto-detected format"""
    def capture_frame(self, frame: CapturedFrame, timeout_ms: int = 5000) -> bool:
        """Capture a single frame"""
    def stop_capture(self) -> bool:
        """Stop video capture"""
    def cleanup(self) -> None:
        """Cleanup and release resources"""
    def get_detected_format(self) -> VideoSettings:
        """Get the detected video format"""
    def get_detected_pixel_format(self) -> PixelFormat:
        """Get the detected pixel format"""
    def get_device_list(self) -> list[str]:
        """Get list of DeckLink devices"""
    def get_available_input_connections(self, device_index: int = 0) -> list[InputConnection]:
        """Get available input connections for a device"""
    def get_video_settings(self, mode: DisplayMode, /) -> VideoSettings:
        """Get video settings for display mode"""
    def get_supported_display_modes(self) -> list[DisplayModeInfo]:
        """Get list of supported display modes"""
    def set_hdmi_input_dynamic_ranges(self, dynamic_range_mask: int) -> bool:
        """Set HDMI EDID advertised BMDDynamicRange bitmask. Default is SDR | HDR Static PQ | HDR Static HLG. Pass any combination of BMDDynamicRange bits as int64. May be called before or after initialize(); no effect on non-HDMI connections or hardware lacking IDeckLinkHDMIInputEDID."""
    def get_capture_statistics(self) -> _CaptureStatistics:
        """What became of the frames since start_capture, as a dict. start_capture(queue_frames=0) keeps only the latest frame, and capture_frame takes a frame newer than its call; start_capture(queue_frames=N) lets up to N frames wait, capture_frame takes the oldest, and a full queue drops its oldest frame. Keys: frames_arrived (frames with an input source, numbered 0, 1, ... in CapturedFrame.frame_number), frames_captured, frames_dropped (pushed out of a full queue, or left in the latest-frame slot until a newer frame or a later capture call passed them over), frames_without_signal (frames the card flagged as having no input source), format_changes, frames_invalid (taken, but their picture could not be read) and frames_unread (waiting, or left waiting when capture stopped). frames_arrived = frames_captured + frames_dropped + frames_invalid + frames_unread. Capture with audio also has audio_samples_arrived, audio_samples_captured and audio_samples_dropped (the sample frames of the frames that arrived, were handed over, or were dropped with their frames) and audio_packets_missing (frames that came without an audio packet)."""
    def frames(self, timeout_ms: int = 1000) -> Iterator[CapturedFrame]:
        """Iterate over captured frames: each step waits up to timeout_ms for the next frame and yields it as a new CapturedFrame (with a queue the oldest waiting one, else one newer than the step). The iteration ends, without a message, when capture is stopped or started again (stop_capture, cleanup, the input destroyed, start_capture while capturing), also from another thread while a step waits; it ends with the time-out's message when a step times out, and with "Input not enabled" when capture was not running. A frame whose picture could not be read is skipped, with the "Invalid frame received" line, and counted in get_capture_statistics()['frames_invalid']; the step goes on waiting within the same time-out. Ctrl-C interrupts a waiting step."""
    # `with DeckLinkInput() as inp:` calls cleanup() on leaving.
    def __enter__(self) -> Self: ...
    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
        /,
    ) -> None: ...

class _CaptureStatistics(TypedDict):
    frames_arrived: int
    frames_captured: int
    frames_dropped: int
    frames_without_signal: int
    format_changes: int
    frames_invalid: int
    frames_unread: int
    # Only for a capture with audio.
    audio_samples_arrived: NotRequired[int]
    audio_samples_captured: NotRequired[int]
    audio_samples_dropped: NotRequired[int]
    audio_packets_missing: NotRequired[int]

# Every pixel format the module knows: PixelFormat's members in their order,
# then the big-endian R'G'B' formats a card captures in ('r210', 'R12B'),
# which no member names.
pixel_formats: tuple[PixelFormat, ...]
