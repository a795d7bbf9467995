"""The binary layout of the SDK declarations in src/sdk/DeckLinkAPI.h.

The module calls a real card's driver through these declarations, so every
method must sit in the driver's virtual-table slot with the driver's parameter
types. A small C++ program, generated from the tables below and compiled
against the header, reads each method's slot from a pointer to member
(tests/cpp/vtable_slot.h), checks each signature with std::is_same, and prints
the interface IDs, the basic types' sizes and the constants. Needs only a C++
compiler; no vendor file.
"""

import re
import uuid

import pytest

from support import native_build

HEADER = native_build.SRC / "sdk" / "DeckLinkAPI.h"

# (interface, method, slot, signature as "return (parameters)"), table by table.
METHODS = [
    ("IUnknown", "QueryInterface", 0, "HRESULT (REFIID, LPVOID*)"),
    ("IUnknown", "AddRef", 1, "ULONG ()"),
    ("IUnknown", "Release", 2, "ULONG ()"),
    ("IDeckLinkIterator", "Next", 3, "HRESULT (IDeckLink**)"),
    ("IDeckLink", "GetModelName", 3, "HRESULT (const char**)"),
    ("IDeckLink", "GetDisplayName", 4, "HRESULT (const char**)"),
    ("IDeckLinkProfileAttributes", "GetFlag", 3, "HRESULT (BMDDeckLinkAttributeID, bool*)"),
    ("IDeckLinkProfileAttributes", "GetInt", 4, "HRESULT (BMDDeckLinkAttributeID, int64_t*)"),
    ("IDeckLinkProfileAttributes", "GetFloat", 5, "HRESULT (BMDDeckLinkAttributeID, double*)"),
    ("IDeckLinkProfileAttributes", "GetString", 6, "HRESULT (BMDDeckLinkAttributeID, const char**)"),
    ("IDeckLinkConfiguration", "SetFlag", 3, "HRESULT (BMDDeckLinkConfigurationID, bool)"),
    ("IDeckLinkConfiguration", "GetFlag", 4, "HRESULT (BMDDeckLinkConfigurationID, bool*)"),
    ("IDeckLinkConfiguration", "SetInt", 5, "HRESULT (BMDDeckLinkConfigurationID, int64_t)"),
    ("IDeckLinkConfiguration", "GetInt", 6, "HRESULT (BMDDeckLinkConfigurationID, int64_t*)"),
    ("IDeckLinkConfiguration", "SetFloat", 7, "HRESULT (BMDDeckLinkConfigurationID, double)"),
    ("IDeckLinkConfiguration", "GetFloat", 8, "HRESULT (BMDDeckLinkConfigurationID, double*)"),
    ("IDeckLinkConfiguration", "SetString", 9, "HRESULT (BMDDeckLinkConfigurationID, const char*)"),
    ("IDeckLinkConfiguration", "GetString", 10, "HRESULT (BMDDeckLinkConfigurationID, const char**)"),
    ("IDeckLinkConfiguration", "WriteConfigurationToPreferences", 11, "HRESULT ()"),
    (
        "IDeckLinkOutput",
        "DoesSupportVideoMode",
        3,
        "HRESULT (BMDVideoConnection, BMDDisplayMode, BMDPixelFormat, BMDVideoOutputConversionMode, "
        "BMDSupportedVideoModeFlags, BMDDisplayMode*, bool*)",
    ),
    ("IDeckLinkOutput", "GetDisplayMode", 4, "HRESULT (BMDDisplayMode, IDeckLinkDisplayMode**)"),
    ("IDeckLinkOutput", "GetDisplayModeIterator", 5, "HRESULT (IDeckLinkDisplayModeIterator**)"),
    ("IDeckLinkOutput", "SetScreenPreviewCallback", 6, "HRESULT (IDeckLinkScreenPreviewCallback*)"),
    ("IDeckLinkOutput", "EnableVideoOutput", 7, "HRESULT (BMDDisplayMode, BMDVideoOutputFlags)"),
    ("IDeckLinkOutput", "DisableVideoOutput", 8, "HRESULT ()"),
    ("IDeckLinkOutput", "SetVideoOutputFrameMemoryAllocator", 9, "HRESULT (IDeckLinkMemoryAllocator*)"),
    (
        "IDeckLinkOutput",
        "CreateVideoFrame",
        10,
        "HRESULT (int32_t, int32_t, int32_t, BMDPixelFormat, BMDFrameFlags, IDeckLinkMutableVideoFrame**)",
    ),
    ("IDeckLinkOutput", "CreateAncillaryData", 11, "HRESULT (BMDPixelFormat, IDeckLinkVideoFrameAncillary**)"),
    ("IDeckLinkOutput", "DisplayVideoFrameSync", 12, "HRESULT (IDeckLinkVideoFrame*)"),
    (
        "IDeckLinkOutput",
        "ScheduleVideoFrame",
        13,
        "HRESULT (IDeckLinkVideoFrame*, BMDTimeValue, BMDTimeValue, BMDTimeScale)",
    ),
    ("IDeckLinkOutput", "SetScheduledFrameCompletionCallback", 14, "HRESULT (IDeckLinkVideoOutputCallback*)"),
    ("IDeckLinkOutput", "GetBufferedVideoFrameCount", 15, "HRESULT (uint32_t*)"),
    (
        "IDeckLinkOutput",
        "EnableAudioOutput",
        16,
        "HRESULT (BMDAudioSampleRate, BMDAudioSampleType, uint32_t, BMDAudioOutputStreamType)",
    ),
    ("IDeckLinkOutput", "DisableAudioOutput", 17, "HRESULT ()"),
    ("IDeckLinkOutput", "WriteAudioSamplesSync", 18, "HRESULT (void*, uint32_t, uint32_t*)"),
    ("IDeckLinkOutput", "BeginAudioPreroll", 19, "HRESULT ()"),
    ("IDeckLinkOutput", "EndAudioPreroll", 20, "HRESULT ()"),
    ("IDeckLinkOutput", "ScheduleAudioSamples", 21, "HRESULT (void*, uint32_t, BMDTimeValue, BMDTimeScale, uint32_t*)"),
    ("IDeckLinkOutput", "GetBufferedAudioSampleFrameCount", 22, "HRESULT (uint32_t*)"),
    ("IDeckLinkOutput", "FlushBufferedAudioSamples", 23, "HRESULT ()"),
    ("IDeckLinkOutput", "SetAudioCallback", 24, "HRESULT (IDeckLinkAudioOutputCallback*)"),
    ("IDeckLinkOutput", "StartScheduledPlayback", 25, "HRESULT (BMDTimeValue, BMDTimeScale, double)"),
    ("IDeckLinkOutput", "StopScheduledPlayback", 26, "HRESULT (BMDTimeValue, BMDTimeValue*, BMDTimeScale)"),
    ("IDeckLinkOutput", "IsScheduledPlaybackRunning", 27, "HRESULT (bool*)"),
    ("IDeckLinkOutput", "GetScheduledStreamTime", 28, "HRESULT (BMDTimeScale, BMDTimeValue*, double*)"),
    ("IDeckLinkOutput", "GetReferenceStatus", 29, "HRESULT (BMDReferenceStatus*)"),
    (
        "IDeckLinkOutput",
        "GetHardwareReferenceClock",
        30,
        "HRESULT (BMDTimeScale, BMDTimeValue*, BMDTimeValue*, BMDTimeValue*)",
    ),
    (
        "IDeckLinkOutput",
        "GetFrameCompletionReferenceTimestamp",
        31,
        "HRESULT (IDeckLinkVideoFrame*, BMDTimeScale, BMDTimeValue*)",
    ),
    (
        "IDeckLinkInput",
        "DoesSupportVideoMode",
        3,
        "HRESULT (BMDVideoConnection, BMDDisplayMode, BMDPixelFormat, BMDVideoInputConversionMode, "
        "BMDSupportedVideoModeFlags, BMDDisplayMode*, bool*)",
    ),
    ("IDeckLinkInput", "GetDisplayMode", 4, "HRESULT (BMDDisplayMode, IDeckLinkDisplayMode**)"),
    ("IDeckLinkInput", "GetDisplayModeIterator", 5, "HRESULT (IDeckLinkDisplayModeIterator**)"),
    ("IDeckLinkInput", "SetScreenPreviewCallback", 6, "HRESULT (IDeckLinkScreenPreviewCallback*)"),
    ("IDeckLinkInput", "EnableVideoInput", 7, "HRESULT (BMDDisplayMode, BMDPixelFormat, BMDVideoInputFlags)"),
    ("IDeckLinkInput", "DisableVideoInput", 8, "HRESULT ()"),
    ("IDeckLinkInput", "GetAvailableVideoFrameCount", 9, "HRESULT (uint32_t*)"),
    ("IDeckLinkInput", "SetVideoInputFrameMemoryAllocator", 10, "HRESULT (IDeckLinkMemoryAllocator*)"),
    ("IDeckLinkInput", "EnableAudioInput", 11, "HRESULT (BMDAudioSampleRate, BMDAudioSampleType, uint32_t)"),
    ("IDeckLinkInput", "DisableAudioInput", 12, "HRESULT ()"),
    ("IDeckLinkInput", "GetAvailableAudioSampleFrameCount", 13, "HRESULT (uint32_t*)"),
    ("IDeckLinkInput", "StartStreams", 14, "HRESULT ()"),
    ("IDeckLinkInput", "StopStreams", 15, "HRESULT ()"),
    ("IDeckLinkInput", "PauseStreams", 16, "HRESULT ()"),
    ("IDeckLinkInput", "FlushStreams", 17, "HRESULT ()"),
    ("IDeckLinkInput", "SetCallback", 18, "HRESULT (IDeckLinkInputCallback*)"),
    (
        "IDeckLinkInput",
        "GetHardwareReferenceClock",
        19,
        "HRESULT (BMDTimeScale, BMDTimeValue*, BMDTimeValue*, BMDTimeValue*)",
    ),
    ("IDeckLinkDisplayModeIterator", "Next", 3, "HRESULT (IDeckLinkDisplayMode**)"),
    ("IDeckLinkDisplayMode", "GetName", 3, "HRESULT (const char**)"),
    ("IDeckLinkDisplayMode", "GetDisplayMode", 4, "BMDDisplayMode ()"),
    ("IDeckLinkDisplayMode", "GetWidth", 5, "long ()"),
    ("IDeckLinkDisplayMode", "GetHeight", 6, "long ()"),
    ("IDeckLinkDisplayMode", "GetFrameRate", 7, "HRESULT (BMDTimeValue*, BMDTimeScale*)"),
    ("IDeckLinkDisplayMode", "GetFieldDominance", 8, "BMDFieldDominance ()"),
    ("IDeckLinkDisplayMode", "GetFlags", 9, "BMDDisplayModeFlags ()"),
    ("IDeckLinkVideoFrame", "GetWidth", 3, "long ()"),
    ("IDeckLinkVideoFrame", "GetHeight", 4, "long ()"),
    ("IDeckLinkVideoFrame", "GetRowBytes", 5, "long ()"),
    ("IDeckLinkVideoFrame", "GetPixelFormat", 6, "BMDPixelFormat ()"),
    ("IDeckLinkVideoFrame", "GetFlags", 7, "BMDFrameFlags ()"),
    ("IDeckLinkVideoFrame", "GetBytes", 8, "HRESULT (void**)"),
    ("IDeckLinkVideoFrame", "GetTimecode", 9, "HRESULT (BMDTimecodeFormat, IDeckLinkTimecode**)"),
    ("IDeckLinkVideoFrame", "GetAncillaryData", 10, "HRESULT (IDeckLinkVideoFrameAncillary**)"),
    ("IDeckLinkMutableVideoFrame", "SetFlags", 13, "HRESULT (BMDFrameFlags)"),
    ("IDeckLinkMutableVideoFrame", "SetTimecode", 14, "HRESULT (BMDTimecodeFormat, IDeckLinkTimecode*)"),
    (
        "IDeckLinkMutableVideoFrame",
        "SetTimecodeFromComponents",
        15,
        "HRESULT (BMDTimecodeFormat, uint8_t, uint8_t, uint8_t, uint8_t, BMDTimecodeFlags)",
    ),
    ("IDeckLinkMutableVideoFrame", "SetAncillaryData", 16, "HRESULT (IDeckLinkVideoFrameAncillary*)"),
    ("IDeckLinkMutableVideoFrame", "SetTimecodeUserBits", 17, "HRESULT (BMDTimecodeFormat, BMDTimecodeUserBits)"),
    ("IDeckLinkVideoInputFrame", "GetStreamTime", 13, "HRESULT (BMDTimeValue*, BMDTimeValue*, BMDTimeScale)"),
    (
        "IDeckLinkVideoInputFrame",
        "GetHardwareReferenceTimestamp",
        14,
        "HRESULT (BMDTimeScale, BMDTimeValue*, BMDTimeValue*)",
    ),
    ("IDeckLinkTimecode", "GetBCD", 3, "BMDTimecodeBCD ()"),
    ("IDeckLinkTimecode", "GetComponents", 4, "HRESULT (uint8_t*, uint8_t*, uint8_t*, uint8_t*)"),
    ("IDeckLinkTimecode", "GetString", 5, "HRESULT (const char**)"),
    ("IDeckLinkTimecode", "GetFlags", 6, "BMDTimecodeFlags ()"),
    ("IDeckLinkTimecode", "GetTimecodeUserBits", 7, "HRESULT (BMDTimecodeUserBits*)"),
    ("IDeckLinkVideoFrameMetadataExtensions", "GetInt", 3, "HRESULT (BMDDeckLinkFrameMetadataID, int64_t*)"),
    ("IDeckLinkVideoFrameMetadataExtensions", "GetFloat", 4, "HRESULT (BMDDeckLinkFrameMetadataID, double*)"),
    ("IDeckLinkVideoFrameMetadataExtensions", "GetFlag", 5, "HRESULT (BMDDeckLinkFrameMetadataID, bool*)"),
    ("IDeckLinkVideoFrameMetadataExtensions", "GetString", 6, "HRESULT (BMDDeckLinkFrameMetadataID, const char**)"),
    ("IDeckLinkVideoFrameMetadataExtensions", "GetBytes", 7, "HRESULT (BMDDeckLinkFrameMetadataID, void*, uint32_t*)"),
    ("IDeckLinkHDMIInputEDID", "SetInt", 3, "HRESULT (BMDDeckLinkHDMIInputEDIDID, int64_t)"),
    ("IDeckLinkHDMIInputEDID", "GetInt", 4, "HRESULT (BMDDeckLinkHDMIInputEDIDID, int64_t*)"),
    ("IDeckLinkHDMIInputEDID", "WriteToEDID", 5, "HRESULT ()"),
    (
        "IDeckLinkInputCallback",
        "VideoInputFormatChanged",
        3,
        "HRESULT (BMDVideoInputFormatChangedEvents, IDeckLinkDisplayMode*, BMDDetectedVideoInputFormatFlags)",
    ),
    (
        "IDeckLinkInputCallback",
        "VideoInputFrameArrived",
        4,
        "HRESULT (IDeckLinkVideoInputFrame*, IDeckLinkAudioInputPacket*)",
    ),
    (
        "IDeckLinkVideoOutputCallback",
        "ScheduledFrameCompleted",
        3,
        "HRESULT (IDeckLinkVideoFrame*, BMDOutputFrameCompletionResult)",
    ),
    ("IDeckLinkVideoOutputCallback", "ScheduledPlaybackHasStopped", 4, "HRESULT ()"),
    ("IDeckLinkAPIInformation", "GetFlag", 3, "HRESULT (BMDDeckLinkAPIInformationID, bool*)"),
    ("IDeckLinkAPIInformation", "GetInt", 4, "HRESULT (BMDDeckLinkAPIInformationID, int64_t*)"),
    ("IDeckLinkAPIInformation", "GetFloat", 5, "HRESULT (BMDDeckLinkAPIInformationID, double*)"),
    ("IDeckLinkAPIInformation", "GetString", 6, "HRESULT (BMDDeckLinkAPIInformationID, const char**)"),
    ("IDeckLinkVideoFrameAncillary", "GetBufferForVerticalBlankingLine", 3, "HRESULT (uint32_t, void**)"),
    ("IDeckLinkVideoFrameAncillary", "GetPixelFormat", 4, "BMDPixelFormat ()"),
    ("IDeckLinkVideoFrameAncillary", "GetDisplayMode", 5, "BMDDisplayMode ()"),
    ("IDeckLinkAncillaryPacket", "GetBytes", 3, "HRESULT (BMDAncillaryPacketFormat, const void**, uint32_t*)"),
    ("IDeckLinkAncillaryPacket", "GetDID", 4, "uint8_t ()"),
    ("IDeckLinkAncillaryPacket", "GetSDID", 5, "uint8_t ()"),
    ("IDeckLinkAncillaryPacket", "GetLineNumber", 6, "uint32_t ()"),
    ("IDeckLinkAncillaryPacket", "GetDataStreamIndex", 7, "uint8_t ()"),
    ("IDeckLinkAncillaryPacketIterator", "Next", 3, "HRESULT (IDeckLinkAncillaryPacket**)"),
    ("IDeckLinkVideoFrameAncillaryPackets", "GetPacketIterator", 3, "HRESULT (IDeckLinkAncillaryPacketIterator**)"),
    (
        "IDeckLinkVideoFrameAncillaryPackets",
        "GetFirstPacketByID",
        4,
        "HRESULT (uint8_t, uint8_t, IDeckLinkAncillaryPacket**)",
    ),
    ("IDeckLinkVideoFrameAncillaryPackets", "AttachPacket", 5, "HRESULT (IDeckLinkAncillaryPacket*)"),
    ("IDeckLinkVideoFrameAncillaryPackets", "DetachPacket", 6, "HRESULT (IDeckLinkAncillaryPacket*)"),
    ("IDeckLinkVideoFrameAncillaryPackets", "DetachAllPackets", 7, "HRESULT ()"),
    ("IDeckLinkAudioInputPacket", "GetSampleFrameCount", 3, "long ()"),
    ("IDeckLinkAudioInputPacket", "GetBytes", 4, "HRESULT (void**)"),
    ("IDeckLinkAudioInputPacket", "GetPacketTime", 5, "HRESULT (BMDTimeValue*, BMDTimeScale)"),
]

# Each interface and the one it derives from.
INTERFACES = {
    "IUnknown": None,
    "IDeckLinkIterator": "IUnknown",
    "IDeckLink": "IUnknown",
    "IDeckLinkProfileAttributes": "IUnknown",
    "IDeckLinkConfiguration": "IUnknown",
    "IDeckLinkOutput": "IUnknown",
    "IDeckLinkInput": "IUnknown",
    "IDeckLinkDisplayModeIterator": "IUnknown",
    "IDeckLinkDisplayMode": "IUnknown",
    "IDeckLinkVideoFrame": "IUnknown",
    "IDeckLinkMutableVideoFrame": "IDeckLinkVideoFrame",
    "IDeckLinkVideoInputFrame": "IDeckLinkVideoFrame",
    "IDeckLinkTimecode": "IUnknown",
    "IDeckLinkVideoFrameMetadataExtensions": "IUnknown",
    "IDeckLinkHDMIInputEDID": "IUnknown",
    "IDeckLinkInputCallback": "IUnknown",
    "IDeckLinkVideoOutputCallback": "IUnknown",
    "IDeckLinkAPIInformation": "IUnknown",
    "IDeckLinkVideoFrameAncillary": "IUnknown",
    "IDeckLinkAncillaryPacket": "IUnknown",
    "IDeckLinkAncillaryPacketIterator": "IUnknown",
    "IDeckLinkVideoFrameAncillaryPackets": "IUnknown",
    "IDeckLinkAudioInputPacket": "IUnknown",
}

# The two without a destructor: IUnknown, and the iterator.
WITHOUT_DESTRUCTOR = {"IUnknown", "IDeckLinkIterator"}

IIDS = {
    "IUnknown": "00000000-0000-0000-C000-000000000046",
    "IDeckLinkIterator": "50FB36CD-3063-4B73-BDBB-958087F2D8BA",
    "IDeckLink": "C418FBDD-0587-48ED-8FE5-640F0A14AF91",
    "IDeckLinkProfileAttributes": "17D4BF8E-4911-473A-80A0-731CF6FF345B",
    "IDeckLinkConfiguration": "912F634B-2D4E-40A4-8AAB-8D80B73F1289",
    "IDeckLinkOutput": "BE2D9020-461E-442F-84B7-E949CB953B9D",
    "IDeckLinkInput": "C21CDB6E-F414-46E4-A636-80A566E0ED37",
    "IDeckLinkDisplayModeIterator": "9C88499F-F601-4021-B80B-032E4EB41C35",
    "IDeckLinkDisplayMode": "3EB2C1AB-0A3D-4523-A3AD-F40D7FB14E78",
    "IDeckLinkVideoFrame": "3F716FE0-F023-4111-BE5D-EF4414C05B17",
    "IDeckLinkMutableVideoFrame": "69E2639F-40DA-4E19-B6F2-20ACE815C390",
    "IDeckLinkVideoInputFrame": "05CFE374-537C-4094-9A57-680525118F44",
    "IDeckLinkTimecode": "BC6CFBD3-8317-4325-AC1C-1216391E9340",
    "IDeckLinkVideoFrameMetadataExtensions": "E232A5B7-4DB4-44C9-9152-F47C12E5F051",
    "IDeckLinkHDMIInputEDID": "ABBBACBC-45BC-4665-9D92-ACE6E5A97902",
    "IDeckLinkInputCallback": "C6FCE4C9-C4E4-4047-82FB-5D238232A902",
    "IDeckLinkAPIInformation": "7BEA3C68-730D-4322-AF34-8A7152B532A4",
    "IDeckLinkStatus": "5F558200-4028-49BC-BEAC-DB3FA4A96E46",
    "IDeckLinkVideoOutputCallback": "20AA5225-1958-47CB-820B-80A8D521A6EE",
    "IDeckLinkVideoFrameAncillaryPackets": "6C186C0F-459E-41D8-AEE2-4812D81AEE68",
    "IDeckLinkAncillaryPacket": "CC5BBF7E-029C-4D3B-9158-6000EF5E3670",
    "IDeckLinkAncillaryPacketIterator": "3FC8994B-88FB-4C17-968F-9AAB69D964A7",
    "IDeckLinkVideoFrameAncillary": "732E723C-D1A4-4E29-9E8E-4A88797A0004",
    "IDeckLinkAudioInputPacket": "E43D5870-2894-11DE-8C30-0800200C9A66",
}

# (expression, expected value): the basic types as the driver has them.
TYPES = [
    ("sizeof(REFIID)", 16),
    ("alignof(REFIID)", 1),
    ("std::is_trivially_copyable_v<REFIID>", 1),
    ("sizeof(bool)", 1),
    ("sizeof(long)", 8),
    ("std::is_same_v<HRESULT, int>", 1),
    ("std::is_same_v<ULONG, unsigned long>", 1),
    ("sizeof(ULONG)", 8),
    ("std::is_same_v<LPVOID, void*>", 1),
    ("std::is_same_v<BMDTimeValue, int64_t>", 1),
    ("std::is_same_v<BMDTimeScale, int64_t>", 1),
] + [
    (f"std::is_same_v<{name}, uint32_t>", 1)
    for name in (
        "BMDDisplayMode BMDPixelFormat BMDFrameFlags BMDVideoInputFlags BMDVideoOutputFlags BMDTimecodeFormat "
        "BMDTimecodeFlags BMDTimecodeBCD BMDTimecodeUserBits BMDDetectedVideoInputFormatFlags "
        "BMDVideoInputFormatChangedEvents BMDDeckLinkConfigurationID BMDDeckLinkAttributeID "
        "BMDDeckLinkFrameMetadataID BMDDeckLinkHDMIInputEDIDID BMDDeckLinkAPIInformationID BMDVideoConnection "
        "BMDVideoOutputConversionMode BMDVideoInputConversionMode BMDSupportedVideoModeFlags BMDDynamicRange "
        "BMDColorspace BMDFieldDominance BMDDisplayModeFlags BMDAudioSampleRate BMDAudioSampleType "
        "BMDAudioOutputStreamType BMDReferenceStatus BMDOutputFrameCompletionResult BMDAncillaryPacketFormat"
    ).split()
]


def fourcc(code: str) -> int:
    return int.from_bytes(code.encode("ascii"), "big")


CONSTANTS = [
    ("bmdUnknownFieldDominance", 0),
    ("bmdLowerFieldFirst", fourcc("lowr")),
    ("bmdUpperFieldFirst", fourcc("uppr")),
    ("bmdProgressiveFrame", fourcc("prog")),
    ("bmdProgressiveSegmentedFrame", fourcc("psf ")),
    ("bmdDisplayModeColorspaceRec601", 0x2),
    ("bmdDisplayModeColorspaceRec709", 0x4),
    ("bmdDisplayModeColorspaceRec2020", 0x8),
    ("BMDDeckLinkPersistentID", fourcc("peid")),
    ("BMDDeckLinkSubDeviceIndex", fourcc("subi")),
    ("BMDDeckLinkVideoIOSupport", fourcc("vios")),
    ("BMDDeckLinkSupportsInputFormatDetection", fourcc("infd")),
    ("BMDDeckLinkSupportsHDRMetadata", fourcc("hdrm")),
    ("BMDDeckLinkModelName", fourcc("mdln")),
    ("BMDDeckLinkDisplayName", fourcc("dspn")),
    ("BMDDeckLinkVideoInputConnections", fourcc("vicn")),
    ("BMDDeckLinkVideoOutputConnections", fourcc("vocn")),
    ("bmdDeckLinkStatusVideoInputSignalLocked", fourcc("visl")),
    ("bmdFrameCapturedAsPsF", 0x40000000),
    ("BMDDeckLinkAPIVersion", 0x76657273),
    ("bmdOutputFrameCompleted", 0),
    ("bmdOutputFrameDisplayedLate", 1),
    ("bmdOutputFrameDropped", 2),
    ("bmdOutputFrameFlushed", 3),
    ("bmdFrameFlagDefault", 0),
    ("bmdFrameContainsHDRMetadata", 0x2),
    ("bmdFrameHasNoInputSource", 0x80000000),
    ("bmdTimecodeRP188Any", fourcc("rp18")),
    ("bmdTimecodeIsDropFrame", 0x1),
    ("bmdTimecodeFieldMark", 0x2),
    ("bmdDeckLinkConfigVideoInputConnection", fourcc("vicn")),
    ("bmdDeckLinkConfig444SDIVideoOutput", fourcc("444o")),
    ("bmdDeckLinkHDMIInputEDIDDynamicRange", fourcc("HIDy")),
    ("bmdNoVideoOutputConversion", fourcc("none")),
    ("bmdFormat10BitRGB", fourcc("r210")),
    ("bmdFormat12BitRGB", fourcc("R12B")),
    ("bmdAudioSampleRate48kHz", 48000),
    ("bmdAudioSampleType16bitInteger", 16),
    ("bmdAudioSampleType32bitInteger", 32),
    ("bmdAudioOutputStreamContinuous", 0),
    ("bmdAudioOutputStreamContinuousDontResample", 1),
    ("bmdAudioOutputStreamTimestamped", 2),
    ("BMDDeckLinkMaximumAudioChannels", fourcc("mach")),
    ("S_OK", 0),
    ("E_INVALIDARG", 0x80000003),
    ("E_NOINTERFACE", 0x80000004),
    ("E_FAIL", 0x80000008),
]


def program_text() -> str:
    lines = [
        "#include <cstdio>",
        "#include <type_traits>",
        '#include "sdk/DeckLinkAPI.h"',
        '#include "vtable_slot.h"',
        "int main() {",
    ]
    for interface, method, _, signature in METHODS:
        ret, params = re.fullmatch(r"(.+?) \((.*)\)", signature).groups()
        pmf = f"{ret} ({interface}::*)({params})"
        lines.append(
            f'    std::printf("slot {interface} {method} %ld %d\\n", vtable_slot(&{interface}::{method}), '
            f"int(std::is_same_v<decltype(&{interface}::{method}), {pmf}>));"
        )
    for interface, base in INTERFACES.items():
        traits = [
            f"std::has_virtual_destructor_v<{interface}>",
            f"std::is_destructible_v<{interface}>",
            f"std::is_abstract_v<{interface}>",
            f"int(sizeof({interface}))",
            f"std::is_base_of_v<{base}, {interface}>" if base else "1",
        ]
        lines.append(
            f'    std::printf("class {interface} %d %d %d %d %d\\n", ' + ", ".join(f"int({t})" for t in traits) + ");"
        )
    for interface in IIDS:
        lines.append(f"    {{ const unsigned char* b = reinterpret_cast<const unsigned char*>(&IID_{interface});")
        lines.append(f'      std::printf("iid {interface}");')
        lines.append('      for (int i = 0; i < 16; ++i) std::printf(" %02X", b[i]);')
        lines.append('      std::printf("\\n"); }')
    for i, (expression, _) in enumerate(TYPES):
        lines.append(f'    std::printf("type {i} %lld\\n", static_cast<long long>({expression}));')
    for name, _ in CONSTANTS:
        lines.append(
            f'    std::printf("const {name} %llu\\n", static_cast<unsigned long long>(static_cast<uint32_t>({name})));'
        )
    lines += ["    return 0;", "}"]
    return "\n".join(lines) + "\n"


@pytest.fixture(scope="module")
def report(tmp_path_factory):
    if native_build.compiler() is None:
        pytest.skip("no C++ compiler on this machine")
    if not HEADER.exists():
        pytest.skip("the source tree is not beside the tests")
    source = tmp_path_factory.mktemp("sdk_abi") / "slots.cpp"
    source.write_text(program_text())
    output = native_build.run(native_build.build("sdk_abi_slots", [source]))
    found = {}
    for line in output.splitlines():
        kind, rest = line.split(" ", 1)
        if kind == "slot":
            interface, method, slot, same = rest.split()
            found[("slot", interface, method)] = (int(slot), same == "1")
        elif kind == "class":
            interface, *values = rest.split()
            found[("class", interface)] = tuple(int(v) for v in values)
        elif kind == "iid":
            interface, *octets = rest.split()
            found[("iid", interface)] = bytes(int(o, 16) for o in octets)
        else:
            key, value = rest.split()
            found[(kind, key)] = int(value)
    return found


@pytest.mark.parametrize("interface, method, slot, signature", METHODS, ids=[f"{i}::{m}" for i, m, _, _ in METHODS])
def test_method_slot_and_signature(report, interface, method, slot, signature):
    got_slot, same_signature = report[("slot", interface, method)]
    assert got_slot == slot
    assert same_signature, f"{interface}::{method} is not declared as {signature}"


@pytest.mark.parametrize("interface", list(INTERFACES))
def test_interface_shape(report, interface):
    virtual_destructor, destructible, abstract, size, derives = report[("class", interface)]
    assert abstract and derives
    assert size == 8  # nothing but the table pointer
    if interface in WITHOUT_DESTRUCTOR:
        assert not virtual_destructor
    else:
        # Declared, virtual and protected: two slots after the methods, and no
        # caller can delete through the interface.
        assert virtual_destructor and not destructible


@pytest.mark.parametrize("interface, text", list(IIDS.items()))
def test_interface_ids(report, interface, text):
    assert report[("iid", interface)] == uuid.UUID(text).bytes


@pytest.mark.parametrize(
    "index, expression, expected", [(i, e, v) for i, (e, v) in enumerate(TYPES)], ids=[e for e, _ in TYPES]
)
def test_basic_types(report, index, expression, expected):
    assert report[("type", str(index))] == expected


@pytest.mark.parametrize("name, value", CONSTANTS, ids=[n for n, _ in CONSTANTS])
def test_constants(report, name, value):
    assert report[("const", name)] == value
