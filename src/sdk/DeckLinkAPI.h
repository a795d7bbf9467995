// The DeckLink SDK surface framelane compiles against, for Linux and Windows.
//
// Our own declarations of the interfaces, types and constants the module and
// the virtual cards use, under the SDK's names and with its method signatures.
// They are binary-compatible with the vendor's driver: the module calls a real
// card's objects through these declarations, so every interface is laid out
// exactly as the driver's, virtual slot by virtual slot. Each interface is
// declared once; the few types that differ between the two platforms' drivers
// have names of their own here (DeckLinkBool, DeckLinkString, DeckLinkIID).
//
// Linux (Itanium C++ ABI, GCC and Clang on x86-64 and arm64):
// - slots are numbered in declaration order and a derived interface continues
//   its base's table, so every method is declared, used or not, in its place;
// - IUnknown has exactly three slots and no destructor;
// - every other interface except IDeckLinkIterator declares a protected
//   virtual destructor after its methods. It takes two slots there (complete
//   and deleting destructor); an interface derived from it starts its own
//   methods after them, and its own destructor reuses them;
// - parameter types are the driver's: bool flags, 64-bit long, uint32_t BMD
//   codes, int64_t times, REFIID as a 16-byte value;
// - no COM runtime: the iterator comes from CreateDeckLinkIteratorInstance();
//   strings come out as `const char*` owned by the caller and released with
//   free(); REFIID is passed by value and compared with memcmp.
//
// Windows x64 (COM; MinGW-w64 GCC and MSVC lay the tables out alike):
// - IUnknown, REFIID (a reference to a GUID), HRESULT, ULONG (32 bits) and the
//   S_/E_ values are the platform's own;
// - no interface has a destructor, so no table has destructor slots: a
//   derived interface's methods follow its base's last method;
// - flags are BOOL (4 bytes), every string is a BSTR (released with
//   SysFreeString), `long` is 32 bits;
// - interface IDs are GUID values (first three groups little-endian in memory).
// tests/cpp/sdk_layout.cpp pins the slot and signature of every method on both.
#pragma once

#include <cstdint>
#include <cstring>

// ---------------------------------------------------------------------------
// Basic types
// ---------------------------------------------------------------------------

#if defined(_WIN32)

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

typedef BOOL DeckLinkBool;
typedef BSTR DeckLinkString;
// An interface ID held as a value (REFIID is a reference here).
typedef IID DeckLinkIID;

// The interface ID from its written form's 16 bytes: Data1, Data2 and Data3
// are the first three groups as numbers.
#define FRAMELANE_SDK_IID(name, b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15) \
    constexpr IID name = {(b0##u << 24) | (b1##u << 16) | (b2##u << 8) | b3##u,                       \
                          static_cast<unsigned short>((b4##u << 8) | b5##u),                          \
                          static_cast<unsigned short>((b6##u << 8) | b7##u),                          \
                          {b8, b9, b10, b11, b12, b13, b14, b15}}

// COM interfaces have no destructor.
#define FRAMELANE_SDK_DESTRUCTOR(Interface)

#else

typedef int HRESULT;
typedef unsigned long ULONG;
typedef void* LPVOID;

// A GUID as its 16 bytes in written order: {50FB36CD-3063-...} is 0x50 0xFB 0x36 0xCD 0x30 0x63 ...
struct REFIID {
    unsigned char byte0, byte1, byte2, byte3, byte4, byte5, byte6, byte7;
    unsigned char byte8, byte9, byte10, byte11, byte12, byte13, byte14, byte15;
};

inline bool operator==(const REFIID& a, const REFIID& b) { return std::memcmp(&a, &b, sizeof(REFIID)) == 0; }
inline bool operator!=(const REFIID& a, const REFIID& b) { return !(a == b); }

typedef bool DeckLinkBool;
typedef const char* DeckLinkString;
typedef REFIID DeckLinkIID;

#define FRAMELANE_SDK_IID(name, b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15) \
    constexpr REFIID name = {b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15}

// Protected: only the object's own Release destroys it.
#define FRAMELANE_SDK_DESTRUCTOR(Interface) \
    virtual ~Interface() {}

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80000001u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x80000002u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80000003u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80000004u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80000005u);
constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80000006u);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80000007u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80000008u);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80000009u);

#endif

typedef uint32_t BMDDisplayMode;
typedef uint32_t BMDPixelFormat;
typedef uint32_t BMDFrameFlags;
typedef uint32_t BMDVideoInputFlags;
typedef uint32_t BMDVideoOutputFlags;
typedef uint32_t BMDTimecodeFormat;
typedef uint32_t BMDTimecodeFlags;
typedef uint32_t BMDTimecodeBCD;
typedef uint32_t BMDTimecodeUserBits;
typedef uint32_t BMDDetectedVideoInputFormatFlags;
typedef uint32_t BMDVideoInputFormatChangedEvents;
typedef uint32_t BMDDeckLinkConfigurationID;
typedef uint32_t BMDDeckLinkAttributeID;
typedef uint32_t BMDDeckLinkFrameMetadataID;
typedef uint32_t BMDDeckLinkHDMIInputEDIDID;
typedef uint32_t BMDDeckLinkAPIInformationID;
typedef uint32_t BMDVideoConnection;
typedef uint32_t BMDVideoOutputConversionMode;
typedef uint32_t BMDVideoInputConversionMode;
typedef uint32_t BMDSupportedVideoModeFlags;
typedef uint32_t BMDDynamicRange;
typedef uint32_t BMDColorspace;
typedef uint32_t BMDFieldDominance;
typedef uint32_t BMDDisplayModeFlags;
typedef uint32_t BMDAudioSampleRate;
typedef uint32_t BMDAudioSampleType;
typedef uint32_t BMDAudioOutputStreamType;
typedef uint32_t BMDReferenceStatus;
typedef uint32_t BMDOutputFrameCompletionResult;
typedef uint32_t BMDAncillaryPacketFormat;
typedef int64_t BMDTimeValue;
typedef int64_t BMDTimeScale;

// ---------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------

// Pixel formats (four-character codes, first character in the top byte).
enum : uint32_t {
    bmdFormat8BitYUV = 0x32767579,      // '2vuy'
    bmdFormat10BitYUV = 0x76323130,     // 'v210'
    bmdFormat8BitBGRA = 0x42475241,     // 'BGRA'
    bmdFormat10BitRGB = 0x72323130,     // 'r210', big-endian 10-bit R'G'B'
    bmdFormat10BitRGBXLE = 0x5231306C,  // 'R10l'
    bmdFormat12BitRGB = 0x52313242,     // 'R12B', big-endian 12-bit R'G'B'
    bmdFormat12BitRGBLE = 0x5231324C,   // 'R12L'
};

enum : uint32_t {
    bmdFrameFlagDefault = 0,
    bmdFrameFlagFlipVertical = 0x1,
    bmdFrameContainsHDRMetadata = 0x2,
    bmdFrameCapturedAsPsF = 0x40000000u,
    bmdFrameHasNoInputSource = 0x80000000u,
};

enum : uint32_t {
    bmdDetectedVideoInputYCbCr422 = 0x01,
    bmdDetectedVideoInputRGB444 = 0x02,
    bmdDetectedVideoInputDualStream3D = 0x04,
    bmdDetectedVideoInput12BitDepth = 0x08,
    bmdDetectedVideoInput10BitDepth = 0x10,
    bmdDetectedVideoInput8BitDepth = 0x20,
};

enum : uint32_t {
    bmdVideoInputDisplayModeChanged = 0x1,
    bmdVideoInputFieldDominanceChanged = 0x2,
    bmdVideoInputColorspaceChanged = 0x4,
};

enum : uint32_t {
    bmdVideoInputFlagDefault = 0,
    bmdVideoInputEnableFormatDetection = 0x1,
};

enum : uint32_t { bmdVideoOutputFlagDefault = 0 };

// Timecode formats: high-frame-rate RP 188 (frame counts up to 59), and the
// first valid RP 188 timecode the frame carries.
enum : uint32_t {
    bmdTimecodeRP188HighFrameRate = 0x72706872,  // 'rphr'
    bmdTimecodeRP188Any = 0x72703138,            // 'rp18'
};

enum : uint32_t {
    bmdTimecodeFlagDefault = 0,
    bmdTimecodeIsDropFrame = 0x1,
    bmdTimecodeFieldMark = 0x2,
};

enum : uint32_t {
    bmdDynamicRangeSDR = 0,
    bmdDynamicRangeHDRStaticPQ = 0x20000000,
    bmdDynamicRangeHDRStaticHLG = 0x40000000,
};

enum : uint32_t {
    bmdVideoConnectionUnspecified = 0,
    bmdVideoConnectionSDI = 1,
    bmdVideoConnectionHDMI = 2,
    bmdVideoConnectionOpticalSDI = 4,
    bmdVideoConnectionComponent = 8,
    bmdVideoConnectionComposite = 16,
    bmdVideoConnectionSVideo = 32,
};

// How a display mode's two fields are ordered.
enum : uint32_t {
    bmdUnknownFieldDominance = 0,
    bmdLowerFieldFirst = 0x6C6F7772,            // 'lowr'
    bmdUpperFieldFirst = 0x75707072,            // 'uppr'
    bmdProgressiveFrame = 0x70726F67,           // 'prog'
    bmdProgressiveSegmentedFrame = 0x70736620,  // 'psf '
};

// Display-mode flags: the colour spaces a mode is carried in.
enum : uint32_t {
    bmdDisplayModeColorspaceRec601 = 0x2,
    bmdDisplayModeColorspaceRec709 = 0x4,
    bmdDisplayModeColorspaceRec2020 = 0x8,
};

// Configuration items.
enum : uint32_t {
    bmdDeckLinkConfigVideoInputConnection = 0x7669636E,  // 'vicn'
    bmdDeckLinkConfig444SDIVideoOutput = 0x3434346F,     // '444o' ('o444' in older texts, same number)
};

// Profile attributes.
enum : uint32_t {
    // Flags
    BMDDeckLinkSupportsInputFormatDetection = 0x696E6664,   // 'infd'
    BMDDeckLinkSupportsHDRMetadata = 0x6864726D,            // 'hdrm'
    BMDDeckLinkSupportsHighFrameRateTimecode = 0x48465254,  // 'HFRT'
    // Integers
    BMDDeckLinkPersistentID = 0x70656964,            // 'peid'
    BMDDeckLinkSubDeviceIndex = 0x73756269,          // 'subi'
    BMDDeckLinkVideoIOSupport = 0x76696F73,          // 'vios'
    BMDDeckLinkVideoInputConnections = 0x7669636E,   // 'vicn'
    BMDDeckLinkVideoOutputConnections = 0x766F636E,  // 'vocn'
    BMDDeckLinkDuplex = 0x64757078,                  // 'dupx'
    BMDDeckLinkMaximumAudioChannels = 0x6D616368,    // 'mach'
    // Strings
    BMDDeckLinkModelName = 0x6D646C6E,    // 'mdln'
    BMDDeckLinkDisplayName = 0x6473706E,  // 'dspn'
};

// The directions a device supports, as the 'vios' attribute reports them.
enum : uint32_t {
    bmdDeviceSupportsCapture = 0x1,
    bmdDeviceSupportsPlayback = 0x2,
};

// A sub-device's duplex mode in the card's active profile ('dupx').
enum : uint32_t {
    bmdDuplexFull = 0x64786675,      // 'dxfu'
    bmdDuplexHalf = 0x64786861,      // 'dxha'
    bmdDuplexSimplex = 0x64787370,   // 'dxsp'
    bmdDuplexInactive = 0x6478696E,  // 'dxin'
};

// Embedded audio: 48 kHz is the only sample rate; samples are 16- or 32-bit
// integers, channels interleaved.
enum : uint32_t { bmdAudioSampleRate48kHz = 48000 };
enum : uint32_t {
    bmdAudioSampleType16bitInteger = 16,
    bmdAudioSampleType32bitInteger = 32,
};
enum : uint32_t {
    bmdAudioOutputStreamContinuous = 0,
    bmdAudioOutputStreamContinuousDontResample = 1,
    bmdAudioOutputStreamTimestamped = 2,
};

// Status items.
enum : uint32_t { bmdDeckLinkStatusVideoInputSignalLocked = 0x7669736C };  // 'visl'

// Driver information.
enum : uint32_t { BMDDeckLinkAPIVersion = 0x76657273 };  // 'vers'

// How a scheduled frame left the output.
enum : uint32_t {
    bmdOutputFrameCompleted = 0,
    bmdOutputFrameDisplayedLate = 1,
    bmdOutputFrameDropped = 2,
    bmdOutputFrameFlushed = 3,
};

enum : uint32_t { bmdDeckLinkHDMIInputEDIDDynamicRange = 0x48494479 };  // 'HIDy'

enum : uint32_t { bmdNoVideoOutputConversion = 0x6E6F6E65 };  // 'none'
enum : uint32_t { bmdNoVideoInputConversion = 0x6E6F6E65 };   // 'none'

enum : uint32_t { bmdSupportedVideoModeDefault = 0 };

// Frame metadata items.
enum : uint32_t {
    bmdDeckLinkFrameMetadataColorspace = 0x63737063,                        // 'cspc'
    bmdDeckLinkFrameMetadataHDRElectroOpticalTransferFunc = 0x656F7466,     // 'eotf'
    bmdDeckLinkFrameMetadataHDRDisplayPrimariesRedX = 0x68647278,           // 'hdrx'
    bmdDeckLinkFrameMetadataHDRDisplayPrimariesRedY = 0x68647279,           // 'hdry'
    bmdDeckLinkFrameMetadataHDRDisplayPrimariesGreenX = 0x68646778,         // 'hdgx'
    bmdDeckLinkFrameMetadataHDRDisplayPrimariesGreenY = 0x68646779,         // 'hdgy'
    bmdDeckLinkFrameMetadataHDRDisplayPrimariesBlueX = 0x68646278,          // 'hdbx'
    bmdDeckLinkFrameMetadataHDRDisplayPrimariesBlueY = 0x68646279,          // 'hdby'
    bmdDeckLinkFrameMetadataHDRWhitePointX = 0x68647778,                    // 'hdwx'
    bmdDeckLinkFrameMetadataHDRWhitePointY = 0x68647779,                    // 'hdwy'
    bmdDeckLinkFrameMetadataHDRMaxDisplayMasteringLuminance = 0x68646D6C,   // 'hdml'
    bmdDeckLinkFrameMetadataHDRMinDisplayMasteringLuminance = 0x686D696C,   // 'hmil'
    bmdDeckLinkFrameMetadataHDRMaximumContentLightLevel = 0x6D636C6C,       // 'mcll'
    bmdDeckLinkFrameMetadataHDRMaximumFrameAverageLightLevel = 0x66616C6C,  // 'fall'
};

enum : uint32_t {
    bmdColorspaceRec601 = 0x72363031,   // 'r601'
    bmdColorspaceRec709 = 0x72373039,   // 'r709'
    bmdColorspaceRec2020 = 0x32303230,  // '2020'
};

// ---------------------------------------------------------------------------
// Interface IDs
// ---------------------------------------------------------------------------

// clang-format off: each ID's bytes in two rows of eight
#if !defined(_WIN32)  // the platform declares IID_IUnknown
FRAMELANE_SDK_IID(IID_IUnknown, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
#endif
FRAMELANE_SDK_IID(IID_IDeckLinkIterator, 0x50, 0xFB, 0x36, 0xCD, 0x30, 0x63, 0x4B, 0x73,
                                         0xBD, 0xBB, 0x95, 0x80, 0x87, 0xF2, 0xD8, 0xBA);
FRAMELANE_SDK_IID(IID_IDeckLink, 0xC4, 0x18, 0xFB, 0xDD, 0x05, 0x87, 0x48, 0xED,
                                 0x8F, 0xE5, 0x64, 0x0F, 0x0A, 0x14, 0xAF, 0x91);
FRAMELANE_SDK_IID(IID_IDeckLinkProfileAttributes, 0x17, 0xD4, 0xBF, 0x8E, 0x49, 0x11, 0x47, 0x3A,
                                                  0x80, 0xA0, 0x73, 0x1C, 0xF6, 0xFF, 0x34, 0x5B);
FRAMELANE_SDK_IID(IID_IDeckLinkConfiguration, 0x91, 0x2F, 0x63, 0x4B, 0x2D, 0x4E, 0x40, 0xA4,
                                              0x8A, 0xAB, 0x8D, 0x80, 0xB7, 0x3F, 0x12, 0x89);
FRAMELANE_SDK_IID(IID_IDeckLinkOutput, 0xBE, 0x2D, 0x90, 0x20, 0x46, 0x1E, 0x44, 0x2F,
                                       0x84, 0xB7, 0xE9, 0x49, 0xCB, 0x95, 0x3B, 0x9D);
FRAMELANE_SDK_IID(IID_IDeckLinkInput, 0xC2, 0x1C, 0xDB, 0x6E, 0xF4, 0x14, 0x46, 0xE4,
                                      0xA6, 0x36, 0x80, 0xA5, 0x66, 0xE0, 0xED, 0x37);
FRAMELANE_SDK_IID(IID_IDeckLinkDisplayModeIterator, 0x9C, 0x88, 0x49, 0x9F, 0xF6, 0x01, 0x40, 0x21,
                                                    0xB8, 0x0B, 0x03, 0x2E, 0x4E, 0xB4, 0x1C, 0x35);
FRAMELANE_SDK_IID(IID_IDeckLinkDisplayMode, 0x3E, 0xB2, 0xC1, 0xAB, 0x0A, 0x3D, 0x45, 0x23,
                                            0xA3, 0xAD, 0xF4, 0x0D, 0x7F, 0xB1, 0x4E, 0x78);
FRAMELANE_SDK_IID(IID_IDeckLinkVideoFrame, 0x3F, 0x71, 0x6F, 0xE0, 0xF0, 0x23, 0x41, 0x11,
                                           0xBE, 0x5D, 0xEF, 0x44, 0x14, 0xC0, 0x5B, 0x17);
FRAMELANE_SDK_IID(IID_IDeckLinkMutableVideoFrame, 0x69, 0xE2, 0x63, 0x9F, 0x40, 0xDA, 0x4E, 0x19,
                                                  0xB6, 0xF2, 0x20, 0xAC, 0xE8, 0x15, 0xC3, 0x90);
FRAMELANE_SDK_IID(IID_IDeckLinkVideoInputFrame, 0x05, 0xCF, 0xE3, 0x74, 0x53, 0x7C, 0x40, 0x94,
                                                0x9A, 0x57, 0x68, 0x05, 0x25, 0x11, 0x8F, 0x44);
FRAMELANE_SDK_IID(IID_IDeckLinkTimecode, 0xBC, 0x6C, 0xFB, 0xD3, 0x83, 0x17, 0x43, 0x25,
                                         0xAC, 0x1C, 0x12, 0x16, 0x39, 0x1E, 0x93, 0x40);
FRAMELANE_SDK_IID(IID_IDeckLinkVideoFrameMetadataExtensions, 0xE2, 0x32, 0xA5, 0xB7, 0x4D, 0xB4, 0x44, 0xC9,
                                                             0x91, 0x52, 0xF4, 0x7C, 0x12, 0xE5, 0xF0, 0x51);
FRAMELANE_SDK_IID(IID_IDeckLinkHDMIInputEDID, 0xAB, 0xBB, 0xAC, 0xBC, 0x45, 0xBC, 0x46, 0x65,
                                              0x9D, 0x92, 0xAC, 0xE6, 0xE5, 0xA9, 0x79, 0x02);
FRAMELANE_SDK_IID(IID_IDeckLinkInputCallback, 0xC6, 0xFC, 0xE4, 0xC9, 0xC4, 0xE4, 0x40, 0x47,
                                              0x82, 0xFB, 0x5D, 0x23, 0x82, 0x32, 0xA9, 0x02);
FRAMELANE_SDK_IID(IID_IDeckLinkVideoOutputCallback, 0x20, 0xAA, 0x52, 0x25, 0x19, 0x58, 0x47, 0xCB,
                                                    0x82, 0x0B, 0x80, 0xA8, 0xD5, 0x21, 0xA6, 0xEE);
FRAMELANE_SDK_IID(IID_IDeckLinkAPIInformation, 0x7B, 0xEA, 0x3C, 0x68, 0x73, 0x0D, 0x43, 0x22,
                                               0xAF, 0x34, 0x8A, 0x71, 0x52, 0xB5, 0x32, 0xA4);
FRAMELANE_SDK_IID(IID_IDeckLinkStatus, 0x5F, 0x55, 0x82, 0x00, 0x40, 0x28, 0x49, 0xBC,
                                       0xBE, 0xAC, 0xDB, 0x3F, 0xA4, 0xA9, 0x6E, 0x46);
FRAMELANE_SDK_IID(IID_IDeckLinkVideoFrameAncillaryPackets, 0x6C, 0x18, 0x6C, 0x0F, 0x45, 0x9E, 0x41, 0xD8,
                                                           0xAE, 0xE2, 0x48, 0x12, 0xD8, 0x1A, 0xEE, 0x68);
FRAMELANE_SDK_IID(IID_IDeckLinkAncillaryPacket, 0xCC, 0x5B, 0xBF, 0x7E, 0x02, 0x9C, 0x4D, 0x3B,
                                                0x91, 0x58, 0x60, 0x00, 0xEF, 0x5E, 0x36, 0x70);
FRAMELANE_SDK_IID(IID_IDeckLinkAncillaryPacketIterator, 0x3F, 0xC8, 0x99, 0x4B, 0x88, 0xFB, 0x4C, 0x17,
                                                        0x96, 0x8F, 0x9A, 0xAB, 0x69, 0xD9, 0x64, 0xA7);
FRAMELANE_SDK_IID(IID_IDeckLinkVideoFrameAncillary, 0x73, 0x2E, 0x72, 0x3C, 0xD1, 0xA4, 0x4E, 0x29,
                                                    0x9E, 0x8E, 0x4A, 0x88, 0x79, 0x7A, 0x00, 0x04);
FRAMELANE_SDK_IID(IID_IDeckLinkMemoryAllocator, 0xB3, 0x6E, 0xB6, 0xE7, 0x9D, 0x29, 0x4A, 0xA8,
                                                0x92, 0xEF, 0x84, 0x3B, 0x87, 0xA2, 0x89, 0xE8);
FRAMELANE_SDK_IID(IID_IDeckLinkAudioInputPacket, 0xE4, 0x3D, 0x58, 0x70, 0x28, 0x94, 0x11, 0xDE,
                                                 0x8C, 0x30, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66);
#if defined(_WIN32)
// The classes the Windows driver registers, created with CoCreateInstance;
// each replaces one of the Linux library's entry points.
FRAMELANE_SDK_IID(CLSID_CDeckLinkIterator, 0xBA, 0x6C, 0x6F, 0x44, 0x6D, 0xA5, 0x4D, 0xCE,
                                           0x94, 0xAA, 0xEE, 0x2D, 0x13, 0x72, 0xA6, 0x76);
FRAMELANE_SDK_IID(CLSID_CDeckLinkAPIInformation, 0x26, 0x3C, 0xA1, 0x9F, 0xED, 0x09, 0x48, 0x2E,
                                                 0x9F, 0x9D, 0x84, 0x00, 0x57, 0x83, 0xA2, 0x37);
#endif
// clang-format on

// ---------------------------------------------------------------------------
// Interfaces that appear only as parameters: never called through, so opaque.
// ---------------------------------------------------------------------------

class IDeckLinkScreenPreviewCallback;
class IDeckLinkAudioOutputCallback;
class IDeckLinkStatus;  // reached by QueryInterface with IID_IDeckLinkStatus; not called here

class IDeckLink;

// ---------------------------------------------------------------------------
// Interfaces, each slot by slot. Slots 0-2 are IUnknown's in every table; the
// comments give the first slot of each interface's own methods and the two
// destructor slots.
// ---------------------------------------------------------------------------

#if !defined(_WIN32)  // the platform's IUnknown on Windows
// Slots 0-2. No destructor: objects are destroyed by their own Release.
class IUnknown {
public:
    virtual HRESULT QueryInterface(REFIID iid, LPVOID* ppv) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
};
#endif

// Slot 3; no destructor.
class IDeckLinkIterator : public IUnknown {
public:
    virtual HRESULT Next(IDeckLink** deckLinkInstance) = 0;
};

// Slots 3-4, destructor 5-6. The model name comes first.
class IDeckLink : public IUnknown {
public:
    virtual HRESULT GetModelName(DeckLinkString* modelName) = 0;
    virtual HRESULT GetDisplayName(DeckLinkString* displayName) = 0;

protected:
    FRAMELANE_SDK_DESTRUCTOR(IDeckLink)
};

// Slots 3-6, destructor 7-8.
class IDeckLinkProfileAttributes : public IUnknown {
public:
    virtual HRESULT GetFlag(BMDDeckLinkAttributeID cfgID, DeckLinkBool* value) = 0;
    virtual HRESULT GetInt(BMDDeckLinkAttributeID cfgID, int64_t* value) = 0;
    virtual HRESULT GetFloat(BMDDeckLinkAttributeID cfgID, double* value) = 0;
    virtual HRESULT GetString(BMDDeckLinkAttributeID cfgID, DeckLinkString* value) = 0;

protected:
    FRAMELANE_SDK_DESTRUCTOR(IDeckLinkProfileAttributes)
};

// Slots 3-11, destructor 12-13.
class IDeckLinkConfiguration : public IUnknown {
public:
    virtual HRESULT SetFlag(BMDDeckLinkConfigurationID cfgID, DeckLinkBool value) = 0;
    virtual HRESULT GetFlag(BMDDeckLinkConfigurationID cfgID, DeckLinkBool* value) = 0;
    virtual HRESULT SetInt(BMDDeckLinkConfigurationID cfgID, int64_t value) = 0;
    virtual HRESULT GetInt(BMDDeckLinkConfigurationID cfgID, int64_t* value) = 0;
    virtual HRESULT SetFloat(BMDDeckLinkConfigurationID cfgID, double value) = 0;
    virtual HRESULT GetFloat(BMDDeckLinkConfigurationID cfgID, double* value) = 0;
    virtual HRESULT SetString(BMDDeckLinkConfigurationID cfgID, DeckLinkString value) = 0;
    virtual HRESULT GetString(BMDDeckLinkConfigurationID cfgID, DeckLinkString* value) = 0;
    virtual HRESULT WriteConfigurationToPreferences() = 0;

protected:
    FRAMELANE_SDK_DESTRUCTOR(IDeckLinkConfiguration)
};

// Slots 3-9, destructor 10-11.
class IDeckLinkDisplayMode : public IUnknown {
public:
    virtual HRESULT GetName(DeckLinkString* name) = 0;
    virtual BMDDisplayMode GetDisplayMode() = 0;
    virtual long GetWidth() = 0;
    virtual long GetHeight() = 0;
    virtual HRESULT GetFrameRate(BMDTimeValue* frameDuration, BMDTimeScale* timeScale) = 0;
    virtual BMDFieldDominance GetFieldDominance() = 0;
    virtual BMDDisplayModeFlags GetFlags() = 0;

protected:
    FRAMELANE_SDK_DESTRUCTOR(IDeckLinkDisplayMode)
};

// Slot 3, destructor 4-5.
class IDeckLinkDisplayModeIterator : public IUnknown {
public:
    virtual HRESULT Next(IDeckLinkDisplayMode** deckLinkDisplayMode) = 0;

protected:
    FRAMELANE_SDK_DESTRUCTOR(IDeckLinkDisplayModeIterator)
};

// Slots 3-7, destructor 8-9.
class IDeckLinkTimecode : public IUnknown {
public:
    virtual BMDTimecodeBCD GetBCD() = 0;
    virtual HRESULT GetComponents(uint8_t* hours, uint8_t* minutes, uint8_t* seconds, uint8_t* frames) = 0;
    virtual HRESULT GetString(DeckLinkString* timecode) = 0;
    virtual BMDTimecodeFlags GetFlags() = 0;
    virtual HRESULT GetTimecodeUserBits(BMDTimecodeUserBits* userBits) = 0;

protected:
    FRAMELANE_SDK_DESTRUCTOR(IDeckLinkTimecode)
};

// Slots 3-5, destructor 6-7. A frame's VANC lines; a driver frame gives it
// through QueryInterface and GetAncillaryData.
class IDeckLinkVideoFrameAncillary : public IUnknown {
public:
    virtual HRESULT GetBufferForVerticalBlankingLine(uint32_t lineNumber, void** buffer) = 0;
    virtual BMDPixelFormat GetPixelFormat() = 0;
    virtual BMDDisplayMode GetDisplayMode() = 0;

protected:
    FRAMELANE_SDK_DESTRUCTOR(IDeckLinkVideoFrameAncillary)
};

// Slots 3-7, destructor 8-9. One ancillary packet: the driver's on capture,
// an application's on output.
class IDeckLinkAncillaryPacket : public IUnknown {
public:
    virtual HRESULT GetBytes(BMDAncillaryPacketFormat format, const void** data, uint32_t* size) = 0;
    virtual uint8_t GetDID() = 0;
    virtual uint8_t GetSDID() = 0;
    virtual uint32_t GetLineNumber() = 0;
    virtual uint8_t GetDataStreamIndex() = 0;

protected:
    FRAMELANE_SDK_DESTRUCTOR(IDeckLinkAncillaryPacket)
};

// Slot 3, destructor 4-5.
class IDeckLinkAncillaryPacketIterator : public IUnknown {
public:
    virtual HRESULT Next(IDeckLinkAncillaryPacket** packet) = 0;

protected:
    FRAMELANE_SDK_DESTRUCTOR(IDeckLinkAncillaryPacketIterator)
};

// Slots 3-7, destructor 8-9. The ancillary packets a frame carries; a driver
// frame gives it through QueryInterface.
class IDeckLinkVideoFrameAncillaryPackets : public IUnknown {
public:
    virtual HRESULT GetPacketIterator(IDeckLinkAncillaryPacketIterator** iterator) = 0;
    virtual HRESULT GetFirstPacketByID(uint8_t DID, uint8_t SDID, IDeckLinkAncillaryPacket** packet) = 0;
    virtual HRESULT AttachPacket(IDeckLinkAncillaryPacket* packet) = 0;
    virtual HRESULT DetachPacket(IDeckLinkAncillaryPacket* packet) = 0;
    virtual HRESULT DetachAllPackets() = 0;

protected:
    FRAMELANE_SDK_DESTRUCTOR(IDeckLinkVideoFrameAncillaryPackets)
};

// Slots 3-5 (destructor 6-7 on Linux). The audio that came with a captured frame:
// GetSampleFrameCount sample frames of interleaved samples in the enabled
// type and channel count; the packet time is the scale last.
class IDeckLinkAudioInputPacket : public IUnknown {
public:
    virtual long GetSampleFrameCount() = 0;
    virtual HRESULT GetBytes(void** buffer) = 0;
    virtual HRESULT GetPacketTime(BMDTimeValue* packetTime, BMDTimeScale timeScale) = 0;

protected:
    FRAMELANE_SDK_DESTRUCTOR(IDeckLinkAudioInputPacket)
};

// Slots 3-10, destructor 11-12.
class IDeckLinkVideoFrame : public IUnknown {
public:
    virtual long GetWidth() = 0;
    virtual long GetHeight() = 0;
    virtual long GetRowBytes() = 0;
    virtual BMDPixelFormat GetPixelFormat() = 0;
    virtual BMDFrameFlags GetFlags() = 0;
    virtual HRESULT GetBytes(void** buffer) = 0;
    virtual HRESULT GetTimecode(BMDTimecodeFormat format, IDeckLinkTimecode** timecode) = 0;
    virtual HRESULT GetAncillaryData(IDeckLinkVideoFrameAncillary** ancillary) = 0;

protected:
    FRAMELANE_SDK_DESTRUCTOR(IDeckLinkVideoFrame)
};

// Continues IDeckLinkVideoFrame: slots 13-17 (11-15 on Windows, where the
// frame has no destructor slots).
class IDeckLinkMutableVideoFrame : public IDeckLinkVideoFrame {
public:
    virtual HRESULT SetFlags(BMDFrameFlags newFlags) = 0;
    virtual HRESULT SetTimecode(BMDTimecodeFormat format, IDeckLinkTimecode* timecode) = 0;
    virtual HRESULT SetTimecodeFromComponents(BMDTimecodeFormat format, uint8_t hours, uint8_t minutes, uint8_t seconds,
                                              uint8_t frames, BMDTimecodeFlags flags) = 0;
    virtual HRESULT SetAncillaryData(IDeckLinkVideoFrameAncillary* ancillary) = 0;
    virtual HRESULT SetTimecodeUserBits(BMDTimecodeFormat format, BMDTimecodeUserBits userBits) = 0;

protected:
    FRAMELANE_SDK_DESTRUCTOR(IDeckLinkMutableVideoFrame)
};

// Continues IDeckLinkVideoFrame: slots 13-14 (11-12 on Windows). The time scale is last in the
// first and first in the second.
class IDeckLinkVideoInputFrame : public IDeckLinkVideoFrame {
public:
    virtual HRESULT GetStreamTime(BMDTimeValue* frameTime, BMDTimeValue* frameDuration, BMDTimeScale timeScale) = 0;
    virtual HRESULT GetHardwareReferenceTimestamp(BMDTimeScale timeScale, BMDTimeValue* frameTime,
                                                  BMDTimeValue* frameDuration) = 0;

protected:
    FRAMELANE_SDK_DESTRUCTOR(IDeckLinkVideoInputFrame)
};

// Slots 3-7, destructor 8-9.
class IDeckLinkVideoFrameMetadataExtensions : public IUnknown {
public:
    virtual HRESULT GetInt(BMDDeckLinkFrameMetadataID metadataID, int64_t* value) = 0;
    virtual HRESULT GetFloat(BMDDeckLinkFrameMetadataID metadataID, double* value) = 0;
    virtual HRESULT GetFlag(BMDDeckLinkFrameMetadataID metadataID, DeckLinkBool* value) = 0;
    virtual HRESULT GetString(BMDDeckLinkFrameMetadataID metadataID, DeckLinkString* value) = 0;
    virtual HRESULT GetBytes(BMDDeckLinkFrameMetadataID metadataID, void* buffer, uint32_t* bufferSize) = 0;

protected:
    FRAMELANE_SDK_DESTRUCTOR(IDeckLinkVideoFrameMetadataExtensions)
};

// Slots 3-5, destructor 6-7. Releasing every reference restores the card's
// default EDID.
class IDeckLinkHDMIInputEDID : public IUnknown {
public:
    virtual HRESULT SetInt(BMDDeckLinkHDMIInputEDIDID cfgID, int64_t value) = 0;
    virtual HRESULT GetInt(BMDDeckLinkHDMIInputEDIDID cfgID, int64_t* value) = 0;
    virtual HRESULT WriteToEDID() = 0;

protected:
    FRAMELANE_SDK_DESTRUCTOR(IDeckLinkHDMIInputEDID)
};

// Implemented by the application: frame memory for a card's input (or
// output), called on the driver's threads. Slots 3-6; no destructor, the
// table ends with Decommit. Commit comes before the first AllocateBuffer of
// a stream, Decommit after it; a buffer handed out stays the frame's until
// ReleaseBuffer gives it back.
class IDeckLinkMemoryAllocator : public IUnknown {
public:
    virtual HRESULT AllocateBuffer(uint32_t bufferSize, void** allocatedBuffer) = 0;
    virtual HRESULT ReleaseBuffer(void* buffer) = 0;
    virtual HRESULT Commit() = 0;
    virtual HRESULT Decommit() = 0;
};

// Implemented by the application. Slots 3-4, destructor 5-6. The video frame
// is null for audio-only deliveries.
class IDeckLinkInputCallback : public IUnknown {
public:
    virtual HRESULT VideoInputFormatChanged(BMDVideoInputFormatChangedEvents notificationEvents,
                                            IDeckLinkDisplayMode* newDisplayMode,
                                            BMDDetectedVideoInputFormatFlags detectedSignalFlags) = 0;
    virtual HRESULT VideoInputFrameArrived(IDeckLinkVideoInputFrame* videoFrame,
                                           IDeckLinkAudioInputPacket* audioPacket) = 0;

protected:
    FRAMELANE_SDK_DESTRUCTOR(IDeckLinkInputCallback)
};

// Implemented by the application for scheduled playback; called on a driver
// thread. Slots 3-4, destructor 5-6.
class IDeckLinkVideoOutputCallback : public IUnknown {
public:
    virtual HRESULT ScheduledFrameCompleted(IDeckLinkVideoFrame* completedFrame,
                                            BMDOutputFrameCompletionResult result) = 0;
    virtual HRESULT ScheduledPlaybackHasStopped() = 0;

protected:
    FRAMELANE_SDK_DESTRUCTOR(IDeckLinkVideoOutputCallback)
};

// Slots 3-31, destructor 32-33.
class IDeckLinkOutput : public IUnknown {
public:
    virtual HRESULT DoesSupportVideoMode(BMDVideoConnection connection, BMDDisplayMode requestedMode,
                                         BMDPixelFormat requestedPixelFormat,
                                         BMDVideoOutputConversionMode conversionMode, BMDSupportedVideoModeFlags flags,
                                         BMDDisplayMode* actualMode, DeckLinkBool* supported) = 0;
    virtual HRESULT GetDisplayMode(BMDDisplayMode displayMode, IDeckLinkDisplayMode** resultDisplayMode) = 0;
    virtual HRESULT GetDisplayModeIterator(IDeckLinkDisplayModeIterator** iterator) = 0;
    virtual HRESULT SetScreenPreviewCallback(IDeckLinkScreenPreviewCallback* previewCallback) = 0;

    // Video output
    virtual HRESULT EnableVideoOutput(BMDDisplayMode displayMode, BMDVideoOutputFlags flags) = 0;
    virtual HRESULT DisableVideoOutput() = 0;
    virtual HRESULT SetVideoOutputFrameMemoryAllocator(IDeckLinkMemoryAllocator* theAllocator) = 0;
    virtual HRESULT CreateVideoFrame(int32_t width, int32_t height, int32_t rowBytes, BMDPixelFormat pixelFormat,
                                     BMDFrameFlags flags, IDeckLinkMutableVideoFrame** outFrame) = 0;
    virtual HRESULT CreateAncillaryData(BMDPixelFormat pixelFormat, IDeckLinkVideoFrameAncillary** outBuffer) = 0;
    virtual HRESULT DisplayVideoFrameSync(IDeckLinkVideoFrame* theFrame) = 0;
    virtual HRESULT ScheduleVideoFrame(IDeckLinkVideoFrame* theFrame, BMDTimeValue displayTime,
                                       BMDTimeValue displayDuration, BMDTimeScale timeScale) = 0;
    virtual HRESULT SetScheduledFrameCompletionCallback(IDeckLinkVideoOutputCallback* theCallback) = 0;
    virtual HRESULT GetBufferedVideoFrameCount(uint32_t* bufferedFrameCount) = 0;

    // Audio output
    virtual HRESULT EnableAudioOutput(BMDAudioSampleRate sampleRate, BMDAudioSampleType sampleType,
                                      uint32_t channelCount, BMDAudioOutputStreamType streamType) = 0;
    virtual HRESULT DisableAudioOutput() = 0;
    virtual HRESULT WriteAudioSamplesSync(void* buffer, uint32_t sampleFrameCount, uint32_t* sampleFramesWritten) = 0;
    virtual HRESULT BeginAudioPreroll() = 0;
    virtual HRESULT EndAudioPreroll() = 0;
    virtual HRESULT ScheduleAudioSamples(void* buffer, uint32_t sampleFrameCount, BMDTimeValue streamTime,
                                         BMDTimeScale timeScale, uint32_t* sampleFramesWritten) = 0;
    virtual HRESULT GetBufferedAudioSampleFrameCount(uint32_t* bufferedSampleFrameCount) = 0;
    virtual HRESULT FlushBufferedAudioSamples() = 0;
    virtual HRESULT SetAudioCallback(IDeckLinkAudioOutputCallback* theCallback) = 0;

    // Scheduled playback and clocks
    virtual HRESULT StartScheduledPlayback(BMDTimeValue playbackStartTime, BMDTimeScale timeScale,
                                           double playbackSpeed) = 0;
    virtual HRESULT StopScheduledPlayback(BMDTimeValue stopPlaybackAtTime, BMDTimeValue* actualStopTime,
                                          BMDTimeScale timeScale) = 0;
    virtual HRESULT IsScheduledPlaybackRunning(DeckLinkBool* active) = 0;
    virtual HRESULT GetScheduledStreamTime(BMDTimeScale desiredTimeScale, BMDTimeValue* streamTime,
                                           double* playbackSpeed) = 0;
    virtual HRESULT GetReferenceStatus(BMDReferenceStatus* referenceStatus) = 0;
    virtual HRESULT GetHardwareReferenceClock(BMDTimeScale desiredTimeScale, BMDTimeValue* hardwareTime,
                                              BMDTimeValue* timeInFrame, BMDTimeValue* ticksPerFrame) = 0;
    virtual HRESULT GetFrameCompletionReferenceTimestamp(IDeckLinkVideoFrame* theFrame, BMDTimeScale desiredTimeScale,
                                                         BMDTimeValue* frameCompletionTimestamp) = 0;

protected:
    FRAMELANE_SDK_DESTRUCTOR(IDeckLinkOutput)
};

// Slots 3-19, destructor 20-21. DoesSupportVideoMode leads, as on the output.
class IDeckLinkInput : public IUnknown {
public:
    virtual HRESULT DoesSupportVideoMode(BMDVideoConnection connection, BMDDisplayMode requestedMode,
                                         BMDPixelFormat requestedPixelFormat,
                                         BMDVideoInputConversionMode conversionMode, BMDSupportedVideoModeFlags flags,
                                         BMDDisplayMode* actualMode, DeckLinkBool* supported) = 0;
    virtual HRESULT GetDisplayMode(BMDDisplayMode displayMode, IDeckLinkDisplayMode** resultDisplayMode) = 0;
    virtual HRESULT GetDisplayModeIterator(IDeckLinkDisplayModeIterator** iterator) = 0;
    virtual HRESULT SetScreenPreviewCallback(IDeckLinkScreenPreviewCallback* previewCallback) = 0;

    // Video input
    virtual HRESULT EnableVideoInput(BMDDisplayMode displayMode, BMDPixelFormat pixelFormat,
                                     BMDVideoInputFlags flags) = 0;
    virtual HRESULT DisableVideoInput() = 0;
    virtual HRESULT GetAvailableVideoFrameCount(uint32_t* availableFrameCount) = 0;
    virtual HRESULT SetVideoInputFrameMemoryAllocator(IDeckLinkMemoryAllocator* theAllocator) = 0;

    // Audio input
    virtual HRESULT EnableAudioInput(BMDAudioSampleRate sampleRate, BMDAudioSampleType sampleType,
                                     uint32_t channelCount) = 0;
    virtual HRESULT DisableAudioInput() = 0;
    virtual HRESULT GetAvailableAudioSampleFrameCount(uint32_t* availableSampleFrameCount) = 0;

    // Streams
    virtual HRESULT StartStreams() = 0;
    virtual HRESULT StopStreams() = 0;
    virtual HRESULT PauseStreams() = 0;
    virtual HRESULT FlushStreams() = 0;
    virtual HRESULT SetCallback(IDeckLinkInputCallback* theCallback) = 0;

    // Clock
    virtual HRESULT GetHardwareReferenceClock(BMDTimeScale desiredTimeScale, BMDTimeValue* hardwareTime,
                                              BMDTimeValue* timeInFrame, BMDTimeValue* ticksPerFrame) = 0;

protected:
    FRAMELANE_SDK_DESTRUCTOR(IDeckLinkInput)
};

// Slots 3-6, destructor 7-8. BMDDeckLinkAPIVersion answers GetInt with the
// version as 0xMMmmpp00 and GetString with text such as "12.4.1".
class IDeckLinkAPIInformation : public IUnknown {
public:
    virtual HRESULT GetFlag(BMDDeckLinkAPIInformationID cfgID, DeckLinkBool* value) = 0;
    virtual HRESULT GetInt(BMDDeckLinkAPIInformationID cfgID, int64_t* value) = 0;
    virtual HRESULT GetFloat(BMDDeckLinkAPIInformationID cfgID, double* value) = 0;
    virtual HRESULT GetString(BMDDeckLinkAPIInformationID cfgID, DeckLinkString* value) = 0;

protected:
    FRAMELANE_SDK_DESTRUCTOR(IDeckLinkAPIInformation)
};

// The iterator over the cards of the driver in use; null when there is none.
// (On Windows as well: the module's own entry, over the driver choice.)
// The caller owns the one reference it returns.
extern "C" IDeckLinkIterator* CreateDeckLinkIteratorInstance(void);
