"""Control of the virtual DeckLink cards"""

from typing import Any, SupportsIndex, SupportsInt, TypedDict

from . import DisplayMode, InputConnection, PixelFormat, _Pybind11Type

# Codes (modes, pixel formats, flags, configuration items) may be given as an
# enum member or a plain int.
_Code = SupportsInt | SupportsIndex
_Int = SupportsInt | SupportsIndex

class _DisplayedFrame(TypedDict):
    width: int
    height: int
    row_bytes: int
    pixel_format: int
    flags: int
    mode: int
    data: bytes | None
    metadata: dict[str, float | int | None] | None
    probe: dict[str, Any] | None
    display_time: int
    stream_time: int | None
    time_scale: int | None
    slot: int | None

class _PlaybackRecord(TypedDict):
    stream_time: int
    duration: int
    time_scale: int
    result: int
    display_time: int | None
    slot: int | None
    head: bytes | None

class _PlaybackState(TypedDict):
    running: bool
    buffered: int
    callback: bool
    slots: int
    callback_probe: dict[str, Any] | None
    audio_enabled: bool
    audio_sample_type: int
    audio_channels: int
    audio_stream_type: int
    audio_preroll: bool
    audio_buffered: int
    audio_periods_silent: int

S_OK: int
S_FALSE: int
E_FAIL: int
E_INVALIDARG: int
E_NOINTERFACE: int
E_POINTER: int
E_ACCESSDENIED: int
E_OUTOFMEMORY: int
E_NOTIMPL: int
E_UNEXPECTED: int

def active() -> bool:
    """True when the cards in use are virtual cards that this submodule controls."""

def reset(card_count: _Int = 2) -> None:
    """Back to the default configuration with card_count cards; stops the driver threads first."""

def configure_card(
    index: _Int,
    *,
    name: str | None = None,
    model_name: str | None = None,
    input_connections: _Code | None = None,
    output_connections: _Code | None = None,
    input_connection: InputConnection | _Code | None = None,
    has_output: bool | None = None,
    has_input: bool | None = None,
    has_configuration: bool | None = None,
    has_attributes: bool | None = None,
    has_hdmi_edid: bool | None = None,
    loopback: bool | None = None,
    modes: list[DisplayMode | int] | None = None,
    frame_interval: float | None = None,
    format_detection: bool | None = None,
    little_endian_rgb_capture: bool | None = None,
    high_frame_rate_timecode: bool | None = None,
    duplex: _Code | None = None,
    stall_input: float | None = None,
    uses_memory_allocator: bool | None = None,
    max_audio_channels: _Int | None = None,
    audio_write_limit: _Int | None = None,
) -> None:
    """Change one card; None leaves a setting as it is."""

def card_count() -> int:
    """Number of cards"""

def fail(operation: str, card: _Int = -1, result: int = -2147483640, times: _Int = -1, skip: _Int = 0) -> None:
    """Make operation return result on card (-1: every card), after skip calls, times times (-1: until cleared)."""

def clear_faults() -> None:
    """Remove every fault"""

def calls(card: _Int = -1) -> list[tuple[int, str, tuple[Any, ...]]]:
    """The ordered call log: (card, operation, args) tuples."""

def clear_calls() -> None:
    """Empty the call log"""

def module_references() -> int:
    """References held on driver objects by anyone but the driver (0 when nothing is leaked)"""

def kept_callbacks() -> int:
    """Input callbacks the driver still holds for input objects released without unregistering them"""

def live_objects() -> dict[str, int]:
    """Driver objects alive, by interface name"""

def release_errors() -> int:
    """Number of Release calls made on an object nobody held"""

def displayed_frames(card: _Int) -> list[_DisplayedFrame]:
    """The last 16 frames displayed on the card's output, oldest first."""

def playback_log(card: _Int) -> list[_PlaybackRecord]:
    """Every scheduled frame the card reported back since reset (the newest 100000), oldest first."""

def playback_state(card: _Int) -> _PlaybackState:
    """The card's scheduled playback: running, buffered frames, callback, periods shown."""

def display_count(card: _Int) -> int:
    """Frames displayed since reset"""

def output_state(card: _Int) -> dict[str, Any]: ...
def config_flag(card: _Int, item: _Code) -> bool | None: ...
def config_int(card: _Int, item: _Code) -> int | None: ...
def edid_state(card: _Int) -> dict[str, Any]: ...
def input_state(card: _Int) -> dict[str, Any]: ...
def emit_format_change(card: _Int, mode: DisplayMode | _Code, detected_flags: _Code, events: _Code = 1) -> bool:
    """Deliver VideoInputFormatChanged on a driver thread; returns when the callback has returned (True if a callback received it)."""

def emit_frame(
    card: _Int,
    data: bytes | bytearray | memoryview,
    width: _Int,
    height: _Int,
    row_bytes: _Int,
    pixel_format: PixelFormat | _Code,
    flags: _Code = 0,
    metadata: dict[str, float | int | None] | None = None,
    timecode: tuple[int, int, int, int, int] | None = None,
    get_bytes_fails: bool = False,
) -> bool:
    """Deliver VideoInputFrameArrived on a driver thread; returns when the callback has returned (True if a callback received it)."""

def emit_no_input_frame(card: _Int) -> bool:
    """Deliver a frame flagged as having no input source."""

def emit_audio_only(card: _Int) -> bool:
    """Deliver VideoInputFrameArrived with no video frame (audio only)."""

def display_mode_info(mode: DisplayMode | _Code) -> dict[str, Any]:
    """What the cards report for a display mode (raster, rate, name)."""

def sdk_device_names() -> list[str]:
    """Card names as an application walking the SDK iterator sees them."""

def sdk_display_modes(card: _Int, output: bool = True) -> list[tuple[int, str, int, int, int, int]]:
    """(mode, name, width, height, frame_duration, time_scale) for each mode one side of a card reports."""

class SdkClient(metaclass=_Pybind11Type):
    """One card opened through the SDK interfaces, with a recording input callback."""

    def __init__(self, card: _Int) -> None: ...
    @property
    def opened(self) -> bool: ...
    # Write-only: whether the recording callback re-arms the input on a format change.
    rearm: bool
    def enable_output(self, mode: DisplayMode | _Code, flags: _Code = 0) -> int: ...
    def disable_output(self) -> int: ...
    def display(
        self,
        data: bytes | bytearray | memoryview,
        width: _Int,
        height: _Int,
        row_bytes: _Int,
        pixel_format: PixelFormat | _Code,
        flags: _Code = 0,
    ) -> int: ...
    def display_wrapped(
        self,
        data: bytes | bytearray | memoryview,
        width: _Int,
        height: _Int,
        row_bytes: _Int,
        pixel_format: PixelFormat | _Code,
        answers: str,
    ) -> int: ...
    def schedule(
        self,
        data: bytes | bytearray | memoryview,
        width: _Int,
        height: _Int,
        row_bytes: _Int,
        pixel_format: PixelFormat | _Code,
        display_time: _Int,
        duration: _Int,
        time_scale: _Int,
        flags: _Code = 0,
    ) -> int: ...
    def set_completion_callback(self, on: bool = True) -> int: ...
    def start_playback(self, start_time: _Int, time_scale: _Int, speed: float = 1.0) -> int: ...
    def stop_playback(self, stop_time: _Int, time_scale: _Int) -> tuple[int, int]: ...
    def buffered(self) -> tuple[int, int]: ...
    def playback_running(self) -> tuple[int, bool]: ...
    def stream_time(self, time_scale: _Int) -> tuple[int, int, float]: ...
    def completions(self) -> list[tuple[bytes, int, bool]]: ...
    def stopped_reports(self) -> int: ...
    def wait_completions(self, count: _Int, timeout: float = 10.0) -> bool: ...
    def set_callback(self) -> int: ...
    def enable_input(self, mode: DisplayMode | _Code, pixel_format: PixelFormat | _Code, flags: _Code = 1) -> int: ...
    def disable_input(self) -> int: ...
    def start(self) -> int: ...
    def stop(self) -> int: ...
    def pause(self) -> int: ...
    def flush(self) -> int: ...
    def config_set_int(self, item: _Code, value: _Int) -> int: ...
    def config_get_int(self, item: _Code) -> tuple[int, int]: ...
    def config_set_flag(self, item: _Code, value: bool) -> int: ...
    def config_get_flag(self, item: _Code) -> tuple[int, bool]: ...
    def attribute_int(self, attribute: _Code) -> tuple[int, int]: ...
    def edid_set_int(self, item: _Code, value: _Int) -> int: ...
    def edid_get_int(self, item: _Code) -> tuple[int, int]: ...
    def edid_write(self) -> int: ...
    def events(self) -> list[dict[str, Any]]: ...
    def wait_events(self, count: _Int, timeout: float = 10.0) -> bool: ...
    def close(self) -> None: ...
    def __enter__(self) -> SdkClient: ...
    def __exit__(self, *args: object) -> None: ...
