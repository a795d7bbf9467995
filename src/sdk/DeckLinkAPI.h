// The DeckLink SDK surface framelane compiles against, Linux flavour.
//
// Our own declarations of the interfaces, types and constants the module uses,
// under the SDK's names and with its method signatures, so the module source
// builds unchanged against the vendor's headers. Only the operations the module
// calls are declared; the vtable layout need not match the vendor's, because a
// build against the vendor SDK uses its headers in place of this file.
//
// Linux flavour: no COM runtime; the iterator comes from
// CreateDeckLinkIteratorInstance(); strings come out as `const char*` owned by
// the caller and released with free(); REFIID is a 16-byte value passed by
// value and compared with memcmp.
#pragma once

#include <cstdint>
#include <cstring>

// ---------------------------------------------------------------------------
// Basic types
// ---------------------------------------------------------------------------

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

typedef uint32_t BMDDisplayMode;
typedef uint32_t BMDPixelFormat;
typedef uint32_t BMDFrameFlags;
typedef uint32_t BMDVideoInputFlags;
typedef uint32_t BMDVideoOutputFlags;
typedef uint32_t BMDTimecodeFormat;
typedef uint32_t BMDTimecodeFlags;
typedef uint32_t BMDDetectedVideoInputFormatFlags;
typedef uint32_t BMDVideoInputFormatChangedEvents;
typedef uint32_t BMDDeckLinkConfigurationID;
typedef uint32_t BMDDeckLinkAttributeID;
typedef uint32_t BMDDeckLinkFrameMetadataID;
typedef uint32_t BMDDeckLinkHDMIInputEDIDID;
typedef uint32_t BMDVideoConnection;
typedef uint32_t BMDVideoOutputConversionMode;
typedef uint32_t BMDSupportedVideoModeFlags;
typedef uint32_t BMDDynamicRange;
typedef uint32_t BMDColorspace;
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

enum : uint32_t { bmdTimecodeRP188Any = 0x72703138 };  // 'rp18'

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

// Configuration items.
enum : uint32_t {
    bmdDeckLinkConfigVideoInputConnection = 0x7669636E,  // 'vicn'
    bmdDeckLinkConfig444SDIVideoOutput = 0x3434346F,     // '444o' ('o444' in older texts, same number)
};

// Profile attributes.
enum : uint32_t {
    BMDDeckLinkVideoInputConnections = 0x7669636E,   // 'vicn'
    BMDDeckLinkVideoOutputConnections = 0x766F636E,  // 'vocn'
};

enum : uint32_t { bmdDeckLinkHDMIInputEDIDDynamicRange = 0x48494479 };  // 'HIDy'

enum : uint32_t { bmdNoVideoOutputConversion = 0x6E6F6E65 };  // 'none'

enum : uint32_t { bmdSupportedVideoModeDefault = 0 };

// Frame metadata items.
enum : uint32_t {
    bmdDeckLinkFrameMetadataColorspace = 0x63737063,                          // 'cspc'
    bmdDeckLinkFrameMetadataHDRElectroOpticalTransferFunc = 0x656F7466,        // 'eotf'
    bmdDeckLinkFrameMetadataHDRDisplayPrimariesRedX = 0x68647278,              // 'hdrx'
    bmdDeckLinkFrameMetadataHDRDisplayPrimariesRedY = 0x68647279,              // 'hdry'
    bmdDeckLinkFrameMetadataHDRDisplayPrimariesGreenX = 0x68646778,            // 'hdgx'
    bmdDeckLinkFrameMetadataHDRDisplayPrimariesGreenY = 0x68646779,            // 'hdgy'
    bmdDeckLinkFrameMetadataHDRDisplayPrimariesBlueX = 0x68646278,             // 'hdbx'
    bmdDeckLinkFrameMetadataHDRDisplayPrimariesBlueY = 0x68646279,             // 'hdby'
    bmdDeckLinkFrameMetadataHDRWhitePointX = 0x68647778,                       // 'hdwx'
    bmdDeckLinkFrameMetadataHDRWhitePointY = 0x68647779,                       // 'hdwy'
    bmdDeckLinkFrameMetadataHDRMaxDisplayMasteringLuminance = 0x68646D6C,      // 'hdml'
    bmdDeckLinkFrameMetadataHDRMinDisplayMasteringLuminance = 0x686D696C,      // 'hmil'
    bmdDeckLinkFrameMetadataHDRMaximumContentLightLevel = 0x6D636C6C,          // 'mcll'
    bmdDeckLinkFrameMetadataHDRMaximumFrameAverageLightLevel = 0x66616C6C,     // 'fall'
};

enum : uint32_t {
    bmdColorspaceRec601 = 0x72363031,   // 'r601'
    bmdColorspaceRec709 = 0x72373039,   // 'r709'
    bmdColorspaceRec2020 = 0x32303230,  // '2020'
};

// ---------------------------------------------------------------------------
// Interface IDs
// ---------------------------------------------------------------------------

constexpr REFIID IID_IUnknown = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr REFIID IID_IDeckLinkIterator = {0x50, 0xFB, 0x36, 0xCD, 0x30, 0x63, 0x4B, 0x73,
                                          0xBD, 0xBB, 0x95, 0x80, 0x87, 0xF2, 0xD8, 0xBA};
constexpr REFIID IID_IDeckLinkProfileAttributes = {0x17, 0xD4, 0xBF, 0x8E, 0x49, 0x11, 0x47, 0x3A,
                                                   0x80, 0xA0, 0x73, 0x1C, 0xF6, 0xFF, 0x34, 0x5B};
constexpr REFIID IID_IDeckLinkConfiguration = {0x91, 0x2F, 0x63, 0x4B, 0x2D, 0x4E, 0x40, 0xA4,
                                               0x8A, 0xAB, 0x8D, 0x80, 0xB7, 0x3F, 0x12, 0x89};
constexpr REFIID IID_IDeckLinkInput = {0xC2, 0x1C, 0xDB, 0x6E, 0xF4, 0x14, 0x46, 0xE4,
                                       0xA6, 0x36, 0x80, 0xA5, 0x66, 0xE0, 0xED, 0x37};
constexpr REFIID IID_IDeckLinkOutput = {0xBE, 0x2D, 0x90, 0x20, 0x46, 0x1E, 0x44, 0x2F,
                                        0x84, 0xB7, 0xE9, 0x49, 0xCB, 0x95, 0x3B, 0x9D};
constexpr REFIID IID_IDeckLinkVideoFrameMetadataExtensions = {0xE2, 0x32, 0xA5, 0xB7, 0x4D, 0xB4, 0x44, 0xC9,
                                                              0x91, 0x52, 0xF4, 0x7C, 0x12, 0xE5, 0xF0, 0x51};
constexpr REFIID IID_IDeckLinkHDMIInputEDID = {0xAB, 0xBB, 0xAC, 0xBC, 0x45, 0xBC, 0x46, 0x65,
                                               0x9D, 0x92, 0xAC, 0xE6, 0xE5, 0xA9, 0x79, 0x02};
constexpr REFIID IID_IDeckLinkInputCallback = {0xC6, 0xFC, 0xE4, 0xC9, 0xC4, 0xE4, 0x40, 0x47,
                                               0x82, 0xFB, 0x5D, 0x23, 0x82, 0x32, 0xA9, 0x02};
constexpr REFIID IID_IDeckLinkVideoFrame = {0x3F, 0x71, 0x6F, 0xE0, 0xF0, 0x23, 0x41, 0x11,
                                            0xBE, 0x5D, 0xEF, 0x44, 0x14, 0xC0, 0x5B, 0x17};

// ---------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------

class IUnknown {
public:
    virtual HRESULT QueryInterface(REFIID iid, LPVOID* ppv) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~IUnknown() = default;
};

class IDeckLinkVideoFrameAncillary;  // opaque here
class IDeckLinkAudioInputPacket;     // opaque here

class IDeckLinkTimecode : public IUnknown {
public:
    virtual HRESULT GetComponents(uint8_t* hours, uint8_t* minutes, uint8_t* seconds, uint8_t* frames) = 0;
    virtual BMDTimecodeFlags GetFlags() = 0;
};

class IDeckLinkDisplayMode : public IUnknown {
public:
    virtual HRESULT GetName(const char** name) = 0;
    virtual BMDDisplayMode GetDisplayMode() = 0;
    virtual long GetWidth() = 0;
    virtual long GetHeight() = 0;
    virtual HRESULT GetFrameRate(BMDTimeValue* frameDuration, BMDTimeScale* timeScale) = 0;
};

class IDeckLinkDisplayModeIterator : public IUnknown {
public:
    virtual HRESULT Next(IDeckLinkDisplayMode** deckLinkDisplayMode) = 0;
};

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
};

class IDeckLinkMutableVideoFrame : public IDeckLinkVideoFrame {};

class IDeckLinkVideoInputFrame : public IDeckLinkVideoFrame {};

class IDeckLinkVideoFrameMetadataExtensions : public IUnknown {
public:
    virtual HRESULT GetInt(BMDDeckLinkFrameMetadataID metadataID, int64_t* value) = 0;
    virtual HRESULT GetFloat(BMDDeckLinkFrameMetadataID metadataID, double* value) = 0;
    virtual HRESULT GetFlag(BMDDeckLinkFrameMetadataID metadataID, bool* value) = 0;
    virtual HRESULT GetString(BMDDeckLinkFrameMetadataID metadataID, const char** value) = 0;
    virtual HRESULT GetBytes(BMDDeckLinkFrameMetadataID metadataID, void* buffer, uint32_t* bufferSize) = 0;
};

class IDeckLinkInputCallback : public IUnknown {
public:
    virtual HRESULT VideoInputFormatChanged(BMDVideoInputFormatChangedEvents notificationEvents,
                                            IDeckLinkDisplayMode* newDisplayMode,
                                            BMDDetectedVideoInputFormatFlags detectedSignalFlags) = 0;
    virtual HRESULT VideoInputFrameArrived(IDeckLinkVideoInputFrame* videoFrame,
                                           IDeckLinkAudioInputPacket* audioPacket) = 0;
};

class IDeckLinkOutput : public IUnknown {
public:
    virtual HRESULT DoesSupportVideoMode(BMDVideoConnection connection, BMDDisplayMode requestedMode,
                                         BMDPixelFormat requestedPixelFormat,
                                         BMDVideoOutputConversionMode conversionMode,
                                         BMDSupportedVideoModeFlags flags, BMDDisplayMode* actualMode,
                                         bool* supported) = 0;
    virtual HRESULT GetDisplayMode(BMDDisplayMode displayMode, IDeckLinkDisplayMode** resultDisplayMode) = 0;
    virtual HRESULT GetDisplayModeIterator(IDeckLinkDisplayModeIterator** iterator) = 0;
    virtual HRESULT EnableVideoOutput(BMDDisplayMode displayMode, BMDVideoOutputFlags flags) = 0;
    virtual HRESULT DisableVideoOutput() = 0;
    virtual HRESULT CreateVideoFrame(int32_t width, int32_t height, int32_t rowBytes, BMDPixelFormat pixelFormat,
                                     BMDFrameFlags flags, IDeckLinkMutableVideoFrame** outFrame) = 0;
    virtual HRESULT DisplayVideoFrameSync(IDeckLinkVideoFrame* theFrame) = 0;
};

class IDeckLinkInput : public IUnknown {
public:
    virtual HRESULT GetDisplayMode(BMDDisplayMode displayMode, IDeckLinkDisplayMode** resultDisplayMode) = 0;
    virtual HRESULT GetDisplayModeIterator(IDeckLinkDisplayModeIterator** iterator) = 0;
    virtual HRESULT EnableVideoInput(BMDDisplayMode displayMode, BMDPixelFormat pixelFormat,
                                     BMDVideoInputFlags flags) = 0;
    virtual HRESULT DisableVideoInput() = 0;
    virtual HRESULT StartStreams() = 0;
    virtual HRESULT StopStreams() = 0;
    virtual HRESULT PauseStreams() = 0;
    virtual HRESULT FlushStreams() = 0;
    virtual HRESULT SetCallback(IDeckLinkInputCallback* theCallback) = 0;
};

class IDeckLinkProfileAttributes : public IUnknown {
public:
    virtual HRESULT GetFlag(BMDDeckLinkAttributeID cfgID, bool* value) = 0;
    virtual HRESULT GetInt(BMDDeckLinkAttributeID cfgID, int64_t* value) = 0;
    virtual HRESULT GetFloat(BMDDeckLinkAttributeID cfgID, double* value) = 0;
    virtual HRESULT GetString(BMDDeckLinkAttributeID cfgID, const char** value) = 0;
};
enum : uint32_t {
    BMDDeckLinkSupportsInputFormatDetection = 0x696E6664,  // 'infd'
    BMDDeckLinkSupportsHDRMetadata = 0x6864726D,           // 'hdrm'
};

class IDeckLinkConfiguration : public IUnknown {
public:
    virtual HRESULT SetFlag(BMDDeckLinkConfigurationID cfgID, bool value) = 0;
    virtual HRESULT GetFlag(BMDDeckLinkConfigurationID cfgID, bool* value) = 0;
    virtual HRESULT SetInt(BMDDeckLinkConfigurationID cfgID, int64_t value) = 0;
    virtual HRESULT GetInt(BMDDeckLinkConfigurationID cfgID, int64_t* value) = 0;
};

class IDeckLinkHDMIInputEDID : public IUnknown {
public:
    virtual HRESULT SetInt(BMDDeckLinkHDMIInputEDIDID cfgID, int64_t value) = 0;
    virtual HRESULT GetInt(BMDDeckLinkHDMIInputEDIDID cfgID, int64_t* value) = 0;
    virtual HRESULT WriteToEDID() = 0;
};

class IDeckLink : public IUnknown {
public:
    virtual HRESULT GetModelName(const char** modelName) = 0;
    virtual HRESULT GetDisplayName(const char** displayName) = 0;
};

constexpr REFIID IID_IDeckLinkAPIInformation = {0x7B, 0xEA, 0x3C, 0x68, 0x73, 0x0D, 0x43, 0x22,
                                                0xAF, 0x34, 0x8A, 0x71, 0x52, 0xB5, 0x32, 0xA4};
enum : uint32_t { BMDDeckLinkAPIVersion = 0x76657273 };  // 'vers'

class IDeckLinkAPIInformation : public IUnknown {
public:
    virtual HRESULT GetFlag(uint32_t id, bool* value) = 0;
    virtual HRESULT GetInt(uint32_t id, int64_t* value) = 0;
    virtual HRESULT GetFloat(uint32_t id, double* value) = 0;
    virtual HRESULT GetString(uint32_t id, const char** value) = 0;
};

class IDeckLinkIterator : public IUnknown {
public:
    virtual HRESULT Next(IDeckLink** deckLinkInstance) = 0;
};

// The iterator over the cards; null when no driver is present. The caller owns
// the one reference it returns.
extern "C" IDeckLinkIterator* CreateDeckLinkIteratorInstance(void);
