"""The whole vendor tables, as the virtual cards and the module's own COM
objects answer them: the methods no Python call reaches (model name, profile
flags and strings, field dominance, stream times, timecode text, the driver
information object, the methods the cards do not offer), the module's HDR
frame handed around as a driver would, and the input callback given audio
alone or a frame before any format change.

tests/cpp/virtual_tables.cpp calls them through the SDK interfaces, built
from the driver's and the module's sources; each line it prints is checked
against the tables below."""

import pytest

from support import native_build

PROGRAM = native_build.ROOT / "tests" / "cpp" / "virtual_tables.cpp"


def driver_and_module_sources():
    """The virtual driver and the module's device code: everything but the
    Python bindings."""
    sources = []
    for folder in ("virtual", "devices", "input", "output"):
        for path in sorted((native_build.SRC / folder).glob("*.cpp")):
            if "pybind11" not in path.read_text():
                sources.append(path)
    return sources


@pytest.fixture(scope="module")
def seen():
    if native_build.compiler() is None:
        pytest.skip("no C++ compiler on this machine")
    if not PROGRAM.exists():
        pytest.skip("the source tree is not beside the tests")
    program = native_build.build("virtual_tables", [*driver_and_module_sources(), PROGRAM])
    lines = native_build.run(program).splitlines()
    return dict(line.split("\t", 1) for line in lines)


def check(seen, key, expected):
    assert key in seen, f"{key} was not observed"
    assert seen[key] == expected, key


NOT_OFFERED = (
    [
        f"output.{m}"
        for m in (
            "SetScreenPreviewCallback",
            "SetVideoOutputFrameMemoryAllocator",
            "WriteAudioSamplesSync",
            "SetAudioCallback",
            "GetReferenceStatus",
            "GetHardwareReferenceClock",
            "GetFrameCompletionReferenceTimestamp",
        )
    ]
    + [
        f"input.{m}"
        for m in (
            "SetScreenPreviewCallback",
            "GetAvailableVideoFrameCount",
            "SetVideoInputFrameMemoryAllocator",
            "GetAvailableAudioSampleFrameCount",
            "GetHardwareReferenceClock",
        )
    ]
    + [f"mutable.{m}" for m in ("SetTimecode", "SetTimecodeFromComponents", "SetAncillaryData", "SetTimecodeUserBits")]
    + [f"configuration.{m}" for m in ("SetFloat", "GetFloat", "SetString", "WriteConfigurationToPreferences")]
)


@pytest.mark.parametrize("key", NOT_OFFERED)
def test_methods_the_cards_do_not_offer(seen, key):
    check(seen, key, "E_NOTIMPL")


@pytest.mark.parametrize(
    "key, expected",
    [
        # Enabled (48 kHz, 16-bit, 2 channels, continuous) and disabled again:
        # then the preroll and the scheduling are refused, the queries answer.
        ("output.EnableAudioOutput", "S_OK"),
        ("output.DisableAudioOutput", "S_OK"),
        ("output.BeginAudioPreroll", "E_ACCESSDENIED"),
        ("output.EndAudioPreroll", "E_ACCESSDENIED"),
        ("output.ScheduleAudioSamples", "E_ACCESSDENIED"),
        ("output.GetBufferedAudioSampleFrameCount", "S_OK"),
        ("output.FlushBufferedAudioSamples", "S_OK"),
        ("input.EnableAudioInput", "S_OK"),
        ("input.DisableAudioInput", "S_OK"),
    ],
)
def test_audio_methods_through_the_whole_table(seen, key, expected):
    check(seen, key, expected)


@pytest.mark.parametrize(
    "key, expected",
    [
        ("scheduled.ScheduleVideoFrame(null)", "E_POINTER"),
        ("scheduled.SetScheduledFrameCompletionCallback(null)", "S_OK"),
        ("scheduled.GetBufferedVideoFrameCount", "S_OK 0"),
        ("scheduled.GetBufferedVideoFrameCount(null)", "E_POINTER"),
        ("scheduled.StartScheduledPlayback", "E_ACCESSDENIED"),  # the output is not enabled
        ("scheduled.IsScheduledPlaybackRunning", "S_OK false"),
        ("scheduled.IsScheduledPlaybackRunning(null)", "E_POINTER"),
        ("scheduled.GetScheduledStreamTime", "S_OK 0 0.000000"),
        ("scheduled.GetScheduledStreamTime(0)", "E_INVALIDARG"),
        ("scheduled.GetScheduledStreamTime(null)", "E_POINTER"),
        ("scheduled.StopScheduledPlayback", "S_OK 0"),
        ("scheduled.StopScheduledPlayback(scale 0)", "E_INVALIDARG"),
    ],
)
def test_scheduled_playback_methods_on_an_output_not_enabled(seen, key, expected):
    check(seen, key, expected)


@pytest.mark.parametrize(
    "key, expected",
    [
        ("output.CreateAncillaryData", "E_NOTIMPL null"),
        ("configuration.GetString", "E_NOTIMPL null"),
        # Logged with their in-arguments (a null frame as 0) and faultable by name.
        ("logged.IDeckLinkOutput::ScheduleVideoFrame", "0,100,40,1000"),
        ("fault.ScheduleAudioSamples", "E_ACCESSDENIED"),
        ("fault.EnableAudioInput", "E_ACCESSDENIED"),
    ],
)
def test_not_offered_methods_null_their_out_pointers_and_are_logged(seen, key, expected):
    check(seen, key, expected)


@pytest.mark.parametrize(
    "asked, expected",
    [
        ("r210 HD1080p25 SDI", "S_OK true Hp25"),
        ("v210 unknown mode", "S_OK false 0"),
        ("v210 HD1080p25 composite", "S_OK false 0"),  # the cards' inputs are SDI and HDMI
        ("BGRA HD720p60 HDMI", "S_OK true hp60"),
    ],
)
def test_input_mode_support(seen, asked, expected):
    check(seen, f"input.DoesSupportVideoMode {asked}", expected)


@pytest.mark.parametrize(
    "key, expected",
    [
        ("card0.GetModelName", "S_OK DeckLink Virtual"),
        ("card0.GetDisplayName", "S_OK DeckLink Virtual 0"),
        ("card1.GetModelName", "S_OK Studio Model"),
        ("card1.GetDisplayName", "S_OK DeckLink Virtual 1"),
        ("card0.QueryInterface(IDeckLink)", "S_OK same"),
        ("card0.QueryInterface(IDeckLinkStatus)", "E_NOINTERFACE null"),
        ("fault.GetModelName", "E_ACCESSDENIED null"),
        ("logged.IDeckLink::GetModelName", "1"),
    ],
)
def test_card_names(seen, key, expected):
    check(seen, key, expected)


@pytest.mark.parametrize(
    "key, expected",
    [
        ("card0.GetFlag(infd)", "S_OK true"),
        ("card0.GetFlag(hdrm)", "S_OK true"),
        ("card0.GetFlag(xxxx)", "E_INVALIDARG"),
        ("card1.GetFlag(infd)", "S_OK false"),  # configured without an input
        ("card1.GetFlag(hdrm)", "S_OK true"),
        ("card0.GetInt(peid)", "S_OK 0x464C0000"),
        ("card1.GetInt(peid)", "S_OK 0x464C0001"),
        ("card0.GetInt(subi)", "S_OK 0x0"),
        ("card0.GetInt(vios)", "S_OK 0x3"),  # capture and playback
        ("card1.GetInt(vios)", "S_OK 0x2"),  # playback only
        ("card0.GetInt(vicn)", "S_OK 0x3"),
        ("card0.GetInt(vocn)", "S_OK 0x3"),
        ("card0.GetInt(xxxx)", "E_INVALIDARG"),
        ("card0.GetString(mdln)", "S_OK DeckLink Virtual"),
        ("card1.GetString(mdln)", "S_OK Studio Model"),
        ("card0.GetString(dspn)", "S_OK DeckLink Virtual 0"),
        ("card0.GetString(xxxx)", "E_INVALIDARG null"),
        ("card0.GetFloat(vicn)", "E_INVALIDARG"),
    ],
)
def test_profile_attributes(seen, key, expected):
    check(seen, key, expected)


@pytest.mark.parametrize(
    "mode, dominance, flags",
    [
        ("NTSC", "lowr", "0x2"),
        ("NTSC2398", "lowr", "0x2"),
        ("NTSCp", "prog", "0x2"),
        ("PAL", "uppr", "0x2"),
        ("PALp", "prog", "0x2"),
        ("HD1080i50", "uppr", "0x4"),
        ("HD1080i5994", "uppr", "0x4"),
        ("HD1080p25", "prog", "0x4"),
        ("HD720p60", "prog", "0x4"),
        ("Mode2k25", "prog", "0x4"),
        ("Mode4K2160p50", "prog", "0xC"),
        ("Mode8kDCI24", "prog", "0xC"),
        ("Mode640x480p60", "prog", "0x2"),
    ],
)
def test_display_mode_field_dominance_and_colour_space(seen, mode, dominance, flags):
    check(seen, f"mode.{mode}.GetFieldDominance", dominance)
    check(seen, f"mode.{mode}.GetFlags", flags)
    check(seen, f"mode.{mode}.QueryInterface(IDeckLinkDisplayMode)", "S_OK same")


def test_display_mode_calls_are_logged(seen):
    check(seen, "logged.IDeckLinkDisplayMode::GetFieldDominance", "1")


@pytest.mark.parametrize(
    "key, expected",
    [
        ("mutable.SetFlags", "S_OK"),
        ("mutable.GetFlags", "0x3"),
        ("mutable.QueryInterface(IDeckLinkMutableVideoFrame)", "S_OK same"),
        ("fault.SetFlags", "E_ACCESSDENIED 0x3"),  # a failed SetFlags keeps the flags
    ],
)
def test_mutable_frame_flags(seen, key, expected):
    check(seen, key, expected)


@pytest.mark.parametrize(
    "key, expected",
    [
        # 1080p29.97: 1001/30000 a frame; frame n starts at n x 1001 in that scale.
        ("input0.GetStreamTime(30000)", "S_OK 0 1001"),
        ("input1.GetStreamTime(30000)", "S_OK 1001 1001"),
        ("input0.GetStreamTime(1000)", "S_OK 0 33"),
        ("input1.GetStreamTime(1000)", "S_OK 33 33"),
        ("input0.GetStreamTime(0)", "E_INVALIDARG"),
        ("input0.GetStreamTime(null)", "E_POINTER"),
        ("input0.GetHardwareReferenceTimestamp(1000000)", "S_OK recent 33366"),
        ("input1.GetHardwareReferenceTimestamp(1000000)", "S_OK recent 33366"),
        ("input0.QueryInterface(IDeckLinkVideoInputFrame)", "S_OK same"),
        ("logged.IDeckLinkVideoInputFrame::GetStreamTime", "1"),
        ("input2.video", "null"),  # audio alone
    ],
)
def test_input_frame_times(seen, key, expected):
    check(seen, key, expected)


@pytest.mark.parametrize(
    "key, expected",
    [
        ("input0.GetBCD", "0x1020304"),
        ("input0.timecode.GetString", "S_OK 01:02:03;04"),  # drop frame: ';' before the frames
        ("input0.GetTimecodeUserBits", "S_OK 0xDEADBEEF"),
        ("input1.GetBCD", "0x23595929"),
        ("input1.timecode.GetString", "S_OK 23:59:59:29"),
        ("input1.GetTimecodeUserBits", "S_OK 0x0"),
        ("input0.QueryInterface(IDeckLinkTimecode)", "S_OK same"),
    ],
)
def test_timecode(seen, key, expected):
    check(seen, key, expected)


@pytest.mark.parametrize(
    "key, expected",
    [
        ("api.GetInt(vers)", "S_OK 0xE020100"),
        ("api.GetString(vers)", "S_OK 14.2.1"),
        ("api.GetInt(xxxx)", "E_INVALIDARG"),
        ("api.GetFlag(vers)", "E_INVALIDARG"),
        ("api.GetFloat(vers)", "E_INVALIDARG"),
        ("api.QueryInterface(IDeckLinkAPIInformation)", "S_OK same"),
        ("api.live", "1"),
        ("api.Release", "0"),
        ("logged.IDeckLinkAPIInformation::GetInt", "1"),
        ("fault.CreateDeckLinkAPIInformationInstance", "null"),
    ],
)
def test_driver_information(seen, key, expected):
    check(seen, key, expected)


@pytest.mark.parametrize(
    "key, expected",
    [
        ("hdr.GetWidth", "1280"),
        ("hdr.GetHeight", "2"),
        ("hdr.GetRowBytes", "3456"),
        ("hdr.GetPixelFormat", "v210"),
        ("hdr.GetFlags", "0x3"),  # the wrapped frame's flip flag and the HDR flag
        ("hdr.GetBytes", "S_OK inner"),
        ("hdr.GetTimecode", "S_FALSE null"),
        ("hdr.GetAncillaryData", "S_FALSE null"),
        ("hdr.fault.GetTimecode", "E_ACCESSDENIED"),
        ("hdr.fault.GetAncillaryData", "E_INVALIDARG"),
        # Only its own two interfaces: never one the wrapped frame has.
        ("hdr.QueryInterface(IDeckLinkMutableVideoFrame)", "E_NOINTERFACE null"),
        ("hdr.QueryInterface(IDeckLinkVideoInputFrame)", "E_NOINTERFACE null"),
        ("hdr.QueryInterface(IDeckLinkStatus)", "E_NOINTERFACE null"),
        ("hdr.QueryInterface(IDeckLinkTimecode)", "E_NOINTERFACE null"),
        ("hdr.references.before", "3"),  # card, output, wrapped frame
        ("hdr.Release", "0"),
        ("hdr.references.after", "2"),
    ],
)
def test_hdr_frame_answers_the_whole_frame_table(seen, key, expected):
    check(seen, key, expected)


@pytest.mark.parametrize(
    "key, expected",
    [
        ("callback.initialize", "1"),
        ("callback.start_capture", "1"),
        ("callback.audio_only_delivered", "1"),
        ("callback.capture_during_audio_only", "0"),  # nothing stored, nobody woken
        ("callback.capture_first_frame", "1 1 6 128 128"),
        ("callback.references", "0"),
    ],
)
def test_input_callback_audio_only_and_frame_before_format_change(seen, key, expected):
    check(seen, key, expected)


@pytest.mark.parametrize(
    "key, expected",
    [
        ("end.module_references", "0"),
        ("end.release_errors", "0"),
        ("end.live_objects", "none"),
    ],
)
def test_nothing_left(seen, key, expected):
    check(seen, key, expected)
