// The binary layout of the SDK declarations in src/sdk/DeckLinkAPI.h, for the
// platform it is built for: Linux (Itanium tables with destructor slots) or
// Windows x64 (COM tables, BOOL flags, BSTR strings, GUID interface IDs).
//
// The module calls a real card's driver through these declarations, so every
// method must sit in the driver's virtual-table slot with the driver's
// parameter types. Each method's slot is found by calling it on a stand-in
// object whose table records which slot was called (called_slot.h, with any
// compiler) and, with GCC and Clang, also read from the pointer to member
// (vtable_slot.h), so the two readings check each other; its signature is
// checked with std::is_same. Then each
// interface's shape, the interface IDs, the basic types' sizes and the
// constants. Checked at run time, so a wrong declaration is a failed test that
// names it (a missing one does not compile). Prints each failed check and
// exits non-zero when there is one.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "called_slot.h"
#include "checks.h"
#include "sdk/DeckLinkAPI.h"

// GCC and Clang (MinGW-w64 included) represent a pointer to a virtual member
// function as the Itanium C++ ABI does; MSVC does not.
#if defined(__GNUC__)
#define FRAMELANE_ITANIUM_MEMBER_POINTERS 1
#include "vtable_slot.h"
#endif

namespace {

// The platform's driver types, written out here rather than taken from the
// header's names for them.
#if defined(_WIN32)
using Flag = BOOL;
using String = BSTR;
// No interface has destructor slots: the derived frames' own methods follow
// IDeckLinkVideoFrame's last one, two slots before their Linux places.
constexpr long kMissingDestructorSlots = 2;
// check_shape takes this as its has_destructor argument. With false it demands that an interface
// has no virtual destructor, because one would add entries to a COM table that the driver's table
// does not have.
constexpr bool kDestructors = false;
#else
using Flag = bool;
using String = const char*;
// Zero leaves the slot numbers written in methods() as they stand, so those numbers are the Linux
// ones and Windows subtracts from them.
constexpr long kMissingDestructorSlots = 0;
constexpr bool kDestructors = true;
#endif

using test_checks::check;

// Packs four characters into one number with the first in the top byte, so "prog" (0x70, 0x72,
// 0x6F, 0x67) gives 0x70726F67 whatever the machine's byte order. The parameter is a reference to
// an array of five, so a literal that is not exactly four characters plus its terminator does not
// compile. The casts through unsigned char stop a character above 0x7F from spreading its sign
// bit, and the widening to uint32_t keeps the shift by 24 out of signed arithmetic.
constexpr uint32_t fourcc(const char (&code)[5]) {
    return static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(code[3]));
}

// The interface ID's 16 bytes, as the driver has them, against its text
// (8-4-4-4-12 hexadecimal digits): on Linux the bytes in the order written;
// on Windows a GUID, whose first three groups are little-endian numbers.
void check_iid(const char* name, const DeckLinkIID& iid, const char* text) {
    // Must start as zeros: each digit is put in by shifting what the byte already holds, so
    // leftover bits would end up in the result.
    unsigned char expected[16] = {};
    // Counts hexadecimal digits, not characters, so digits / 2 is the index of the byte being
    // filled and dashes do not move it.
    int digits = 0;
    bool well_formed = true;
    for (const char* c = text; *c; ++c) {
        // A dash is skipped wherever it stands. The grouping of the text is therefore not checked,
        // only its digits and their number.
        if (*c == '-') continue;
        // Stays -1 for a character that is neither 0-9 nor A-F. Lower-case letters count as
        // malformed, so the texts in interface_ids() have to be in upper case.
        int value = -1;
        if (*c >= '0' && *c <= '9') value = *c - '0';
        if (*c >= 'A' && *c <= 'F') value = *c - 'A' + 10;
        // The limit of 32 digits is tested before the store below, which keeps digits / 2 at 15 or
        // less and the write inside the array. A text that is too long fails the check instead of
        // overrunning the buffer.
        if (value < 0 || digits >= 32) {
            well_formed = false;
            break;
        }
        // Two digits make a byte, the high half first: for "BE" the byte is 0x0B after the first
        // digit, then 0x0B << 4 | 0x0E = 0xBE after the second.
        expected[digits / 2] = static_cast<unsigned char>(expected[digits / 2] << 4 | value);
        ++digits;
    }
#if defined(_WIN32)
    // A copy of the first eight bytes, because the loop below overwrites expected while it still
    // needs the old values. The remaining eight elements are zeros and are not read.
    const unsigned char written[16] = {expected[0], expected[1], expected[2], expected[3],
                                       expected[4], expected[5], expected[6], expected[7]};
    // Reverses the groups of four, two and two bytes separately. For the text BE2D9020-461E-442F
    // the bytes BE 2D 90 20 46 1E 44 2F become 20 90 2D BE 1E 46 2F 44. The last eight bytes of a
    // GUID are a plain byte array, so they stay in the order written.
    const int order[8] = {3, 2, 1, 0, 5, 4, 7, 6};
    for (int i = 0; i < 8; ++i) expected[i] = written[order[i]];
#endif
    // The size comes first, so memcmp reads 16 bytes only from an object that has exactly 16. The
    // digit count catches a text that is too short, whose missing bytes would otherwise be
    // compared as zeros. A slip in the text and a wrong ID in the header fail the same check, so
    // look at both when it reports.
    check(sizeof(iid) == 16 && well_formed && digits == 32 && std::memcmp(&iid, expected, 16) == 0,
          std::string("IID_") + name + " is " + text);
}

// Nothing but the table pointer; abstract; derived from Base (void: none).
// The interfaces with a destructor declare it virtual and protected: two
// slots after the methods, and no caller can delete through the interface.
template <class Interface, class Base>
void check_shape(const std::string& name, bool has_destructor) {
    // True as long as at least one method is still pure virtual. It does not show that every
    // method is; the slots and signatures are covered in methods().
    check(std::is_abstract_v<Interface>, name + " is abstract");
    // Eight bytes is one pointer on the 64-bit platforms the test is written for. A data member,
    // or a second base class with a table of its own, would make the object larger and fail here.
    check(sizeof(Interface) == 8, name + " holds nothing but its table pointer");
    // Skipped for a void base, for which is_base_of_v would be false. The trait also accepts an
    // indirect base, so pass the direct one: naming IUnknown for IDeckLinkMutableVideoFrame would
    // pass without showing that it derives from IDeckLinkVideoFrame.
    if constexpr (!std::is_void_v<Base>) check(std::is_base_of_v<Base, Interface>, name + " derives from its base");
    if (has_destructor) {
        // Two facts are needed together. The virtual destructor is what puts the two extra slots
        // in the table, and is_destructible_v being false shows that code outside the class cannot
        // reach it. A public virtual destructor would give the same table but fail the second
        // half.
        check(std::has_virtual_destructor_v<Interface> && !std::is_destructible_v<Interface>,
              name + " has a virtual protected destructor");
    } else {
        // Only a virtual destructor takes up table slots, so the implicit non-virtual one that
        // every class has is no objection here.
        check(!std::has_virtual_destructor_v<Interface>, name + " has no virtual destructor");
    }
}

// The slot a pointer to member stands for: called on the stand-in, and (GCC,
// Clang) read from the pointer too.
template <class Member>
void check_slot(Member member, long slot, const std::string& name) {
    // The text passed on carries the expected slot, not the one found, so a failure says where the
    // method should be rather than where it is.
    check(called_slot(member) == slot, name + " is called through slot " + std::to_string(slot));
#if defined(FRAMELANE_ITANIUM_MEMBER_POINTERS)
    // The suffix tells this reading from the one above when only one of them fails. That would
    // point to the way a slot is read rather than to the declaration, since both look at the same
    // member.
    check(vtable_slot(member) == slot, name + " is in slot " + std::to_string(slot) + " (pointer to member)");
#endif
}

// The parameter list is passed in its own parentheses, which keeps its commas together as one
// macro argument and lets it serve directly as the function's parameter list in the member pointer
// type. The comparison is exact, with no conversions. Name the interface that declares the method:
// for an inherited one, the type of &Derived::method is a pointer to a member of the base, and
// is_same_v is false.
#define FRAMELANE_CHECK_METHOD(interface, method, slot, result, parameters)              \
    check_slot(&interface::method, slot, #interface "::" #method);                       \
    check(std::is_same_v<decltype(&interface::method), result(interface::*) parameters>, \
          #interface "::" #method " is declared as " #result " " #parameters)

// The platform's IUnknown (Windows) also has a template QueryInterface beside
// the table's: the one in the table is named by its type.
#define FRAMELANE_CHECK_UNKNOWN(method, slot, result, parameters)                                      \
    check_slot(static_cast<result(STDMETHODCALLTYPE IUnknown::*) parameters>(&IUnknown::method), slot, \
               "IUnknown::" #method)

// Widening to long long lets type traits, sizes and small integers share one comparison, with true
// counting as 1. An expression that has a comma in its template arguments needs an extra pair of
// parentheses, as in ((std::is_same_v<A, B>), 1), or the preprocessor splits it into two
// arguments.
#define FRAMELANE_CHECK_VALUE(expression, expected) \
    check(static_cast<long long>(expression) == (expected), #expression " is " #expected)

// The inner cast to uint32_t is needed for constants of a signed type. E_FAIL as a 32-bit signed
// number is negative, and widening it directly would give 0xFFFFFFFF80000008 instead of
// 0x80000008. Through uint32_t the upper half is zero and the value matches the way it is written.
// Bits above the lowest 32 are not compared.
#define FRAMELANE_CHECK_CONSTANT(name, expected) \
    check(static_cast<unsigned long long>(static_cast<uint32_t>(name)) == (expected), #name " is " #expected)

// Each method's slot and signature, table by table.
void methods() {
#if defined(_WIN32)
    // The types given here pick the overload through the static_cast, so a signature the platform
    // does not declare fails to compile rather than failing at run time. That is why this macro
    // has no is_same_v check of its own.
    FRAMELANE_CHECK_UNKNOWN(QueryInterface, 0, HRESULT, (REFIID, void**));
    FRAMELANE_CHECK_UNKNOWN(AddRef, 1, ULONG, ());
    FRAMELANE_CHECK_UNKNOWN(Release, 2, ULONG, ());
#else
    // REFIID is a 16-byte structure passed by value here, while on Windows it is a const
    // reference. basic_types() checks both forms.
    FRAMELANE_CHECK_METHOD(IUnknown, QueryInterface, 0, HRESULT, (REFIID, LPVOID*));
    FRAMELANE_CHECK_METHOD(IUnknown, AddRef, 1, ULONG, ());
    FRAMELANE_CHECK_METHOD(IUnknown, Release, 2, ULONG, ());
#endif
    // Numbering starts again at 3 for each interface directly under IUnknown, because its three
    // methods fill slots 0 to 2 of every derived table.
    FRAMELANE_CHECK_METHOD(IDeckLinkIterator, Next, 3, HRESULT, (IDeckLink**));
    FRAMELANE_CHECK_METHOD(IDeckLink, GetModelName, 3, HRESULT, (String*));
    FRAMELANE_CHECK_METHOD(IDeckLink, GetDisplayName, 4, HRESULT, (String*));
    FRAMELANE_CHECK_METHOD(IDeckLinkProfileAttributes, GetFlag, 3, HRESULT, (BMDDeckLinkAttributeID, Flag*));
    FRAMELANE_CHECK_METHOD(IDeckLinkProfileAttributes, GetInt, 4, HRESULT, (BMDDeckLinkAttributeID, int64_t*));
    FRAMELANE_CHECK_METHOD(IDeckLinkProfileAttributes, GetFloat, 5, HRESULT, (BMDDeckLinkAttributeID, double*));
    FRAMELANE_CHECK_METHOD(IDeckLinkProfileAttributes, GetString, 6, HRESULT, (BMDDeckLinkAttributeID, String*));
    // Setter and getter alternate for each type, and the setter comes first. Setters take the
    // value itself and getters a pointer to it, so a swapped pair of declarations shows up in the
    // slots.
    FRAMELANE_CHECK_METHOD(IDeckLinkConfiguration, SetFlag, 3, HRESULT, (BMDDeckLinkConfigurationID, Flag));
    FRAMELANE_CHECK_METHOD(IDeckLinkConfiguration, GetFlag, 4, HRESULT, (BMDDeckLinkConfigurationID, Flag*));
    FRAMELANE_CHECK_METHOD(IDeckLinkConfiguration, SetInt, 5, HRESULT, (BMDDeckLinkConfigurationID, int64_t));
    FRAMELANE_CHECK_METHOD(IDeckLinkConfiguration, GetInt, 6, HRESULT, (BMDDeckLinkConfigurationID, int64_t*));
    FRAMELANE_CHECK_METHOD(IDeckLinkConfiguration, SetFloat, 7, HRESULT, (BMDDeckLinkConfigurationID, double));
    FRAMELANE_CHECK_METHOD(IDeckLinkConfiguration, GetFloat, 8, HRESULT, (BMDDeckLinkConfigurationID, double*));
    FRAMELANE_CHECK_METHOD(IDeckLinkConfiguration, SetString, 9, HRESULT, (BMDDeckLinkConfigurationID, String));
    FRAMELANE_CHECK_METHOD(IDeckLinkConfiguration, GetString, 10, HRESULT, (BMDDeckLinkConfigurationID, String*));
    FRAMELANE_CHECK_METHOD(IDeckLinkConfiguration, WriteConfigurationToPreferences, 11, HRESULT, ());
    // The BMD names for modes, formats and flags are all aliases of uint32_t, as basic_types()
    // checks, so is_same_v cannot tell one from another. This line proves the number, order and
    // width of the parameters; two neighbouring BMD parameters exchanged in the header would still
    // pass.
    FRAMELANE_CHECK_METHOD(IDeckLinkOutput, DoesSupportVideoMode, 3, HRESULT,
                           (BMDVideoConnection, BMDDisplayMode, BMDPixelFormat, BMDVideoOutputConversionMode,
                            BMDSupportedVideoModeFlags, BMDDisplayMode*, Flag*));
    FRAMELANE_CHECK_METHOD(IDeckLinkOutput, GetDisplayMode, 4, HRESULT, (BMDDisplayMode, IDeckLinkDisplayMode**));
    FRAMELANE_CHECK_METHOD(IDeckLinkOutput, GetDisplayModeIterator, 5, HRESULT, (IDeckLinkDisplayModeIterator**));
    FRAMELANE_CHECK_METHOD(IDeckLinkOutput, SetScreenPreviewCallback, 6, HRESULT, (IDeckLinkScreenPreviewCallback*));
    FRAMELANE_CHECK_METHOD(IDeckLinkOutput, EnableVideoOutput, 7, HRESULT, (BMDDisplayMode, BMDVideoOutputFlags));
    FRAMELANE_CHECK_METHOD(IDeckLinkOutput, DisableVideoOutput, 8, HRESULT, ());
    FRAMELANE_CHECK_METHOD(IDeckLinkOutput, SetVideoOutputFrameMemoryAllocator, 9, HRESULT,
                           (IDeckLinkMemoryAllocator*));
    FRAMELANE_CHECK_METHOD(IDeckLinkOutput, CreateVideoFrame, 10, HRESULT,
                           (int32_t, int32_t, int32_t, BMDPixelFormat, BMDFrameFlags, IDeckLinkMutableVideoFrame**));
    FRAMELANE_CHECK_METHOD(IDeckLinkOutput, CreateAncillaryData, 11, HRESULT,
                           (BMDPixelFormat, IDeckLinkVideoFrameAncillary**));
    FRAMELANE_CHECK_METHOD(IDeckLinkOutput, DisplayVideoFrameSync, 12, HRESULT, (IDeckLinkVideoFrame*));
    FRAMELANE_CHECK_METHOD(IDeckLinkOutput, ScheduleVideoFrame, 13, HRESULT,
                           (IDeckLinkVideoFrame*, BMDTimeValue, BMDTimeValue, BMDTimeScale));
    FRAMELANE_CHECK_METHOD(IDeckLinkOutput, SetScheduledFrameCompletionCallback, 14, HRESULT,
                           (IDeckLinkVideoOutputCallback*));
    FRAMELANE_CHECK_METHOD(IDeckLinkOutput, GetBufferedVideoFrameCount, 15, HRESULT, (uint32_t*));
    FRAMELANE_CHECK_METHOD(IDeckLinkOutput, EnableAudioOutput, 16, HRESULT,
                           (BMDAudioSampleRate, BMDAudioSampleType, uint32_t, BMDAudioOutputStreamType));
    FRAMELANE_CHECK_METHOD(IDeckLinkOutput, DisableAudioOutput, 17, HRESULT, ());
    FRAMELANE_CHECK_METHOD(IDeckLinkOutput, WriteAudioSamplesSync, 18, HRESULT, (void*, uint32_t, uint32_t*));
    FRAMELANE_CHECK_METHOD(IDeckLinkOutput, BeginAudioPreroll, 19, HRESULT, ());
    FRAMELANE_CHECK_METHOD(IDeckLinkOutput, EndAudioPreroll, 20, HRESULT, ());
    FRAMELANE_CHECK_METHOD(IDeckLinkOutput, ScheduleAudioSamples, 21, HRESULT,
                           (void*, uint32_t, BMDTimeValue, BMDTimeScale, uint32_t*));
    FRAMELANE_CHECK_METHOD(IDeckLinkOutput, GetBufferedAudioSampleFrameCount, 22, HRESULT, (uint32_t*));
    FRAMELANE_CHECK_METHOD(IDeckLinkOutput, FlushBufferedAudioSamples, 23, HRESULT, ());
    FRAMELANE_CHECK_METHOD(IDeckLinkOutput, SetAudioCallback, 24, HRESULT, (IDeckLinkAudioOutputCallback*));
    FRAMELANE_CHECK_METHOD(IDeckLinkOutput, StartScheduledPlayback, 25, HRESULT, (BMDTimeValue, BMDTimeScale, double));
    FRAMELANE_CHECK_METHOD(IDeckLinkOutput, StopScheduledPlayback, 26, HRESULT,
                           (BMDTimeValue, BMDTimeValue*, BMDTimeScale));
    FRAMELANE_CHECK_METHOD(IDeckLinkOutput, IsScheduledPlaybackRunning, 27, HRESULT, (Flag*));
    FRAMELANE_CHECK_METHOD(IDeckLinkOutput, GetScheduledStreamTime, 28, HRESULT,
                           (BMDTimeScale, BMDTimeValue*, double*));
    FRAMELANE_CHECK_METHOD(IDeckLinkOutput, GetReferenceStatus, 29, HRESULT, (BMDReferenceStatus*));
    FRAMELANE_CHECK_METHOD(IDeckLinkOutput, GetHardwareReferenceClock, 30, HRESULT,
                           (BMDTimeScale, BMDTimeValue*, BMDTimeValue*, BMDTimeValue*));
    // The output table runs without a gap from slot 3 to slot 31. A method left out or added
    // anywhere in it shifts all those after it, so a long run of failures usually has its cause at
    // the first one reported.
    FRAMELANE_CHECK_METHOD(IDeckLinkOutput, GetFrameCompletionReferenceTimestamp, 31, HRESULT,
                           (IDeckLinkVideoFrame*, BMDTimeScale, BMDTimeValue*));
    FRAMELANE_CHECK_METHOD(IDeckLinkInput, DoesSupportVideoMode, 3, HRESULT,
                           (BMDVideoConnection, BMDDisplayMode, BMDPixelFormat, BMDVideoInputConversionMode,
                            BMDSupportedVideoModeFlags, BMDDisplayMode*, Flag*));
    // Slots 4 to 6 have the same names and signatures as in IDeckLinkOutput, but they are separate
    // methods of a separate table. From slot 7 on the two differ, for example
    // GetHardwareReferenceClock is slot 19 here and slot 30 there.
    FRAMELANE_CHECK_METHOD(IDeckLinkInput, GetDisplayMode, 4, HRESULT, (BMDDisplayMode, IDeckLinkDisplayMode**));
    FRAMELANE_CHECK_METHOD(IDeckLinkInput, GetDisplayModeIterator, 5, HRESULT, (IDeckLinkDisplayModeIterator**));
    FRAMELANE_CHECK_METHOD(IDeckLinkInput, SetScreenPreviewCallback, 6, HRESULT, (IDeckLinkScreenPreviewCallback*));
    FRAMELANE_CHECK_METHOD(IDeckLinkInput, EnableVideoInput, 7, HRESULT,
                           (BMDDisplayMode, BMDPixelFormat, BMDVideoInputFlags));
    FRAMELANE_CHECK_METHOD(IDeckLinkInput, DisableVideoInput, 8, HRESULT, ());
    FRAMELANE_CHECK_METHOD(IDeckLinkInput, GetAvailableVideoFrameCount, 9, HRESULT, (uint32_t*));
    FRAMELANE_CHECK_METHOD(IDeckLinkInput, SetVideoInputFrameMemoryAllocator, 10, HRESULT, (IDeckLinkMemoryAllocator*));
    FRAMELANE_CHECK_METHOD(IDeckLinkInput, EnableAudioInput, 11, HRESULT,
                           (BMDAudioSampleRate, BMDAudioSampleType, uint32_t));
    FRAMELANE_CHECK_METHOD(IDeckLinkInput, DisableAudioInput, 12, HRESULT, ());
    FRAMELANE_CHECK_METHOD(IDeckLinkInput, GetAvailableAudioSampleFrameCount, 13, HRESULT, (uint32_t*));
    FRAMELANE_CHECK_METHOD(IDeckLinkInput, StartStreams, 14, HRESULT, ());
    FRAMELANE_CHECK_METHOD(IDeckLinkInput, StopStreams, 15, HRESULT, ());
    FRAMELANE_CHECK_METHOD(IDeckLinkInput, PauseStreams, 16, HRESULT, ());
    FRAMELANE_CHECK_METHOD(IDeckLinkInput, FlushStreams, 17, HRESULT, ());
    FRAMELANE_CHECK_METHOD(IDeckLinkInput, SetCallback, 18, HRESULT, (IDeckLinkInputCallback*));
    FRAMELANE_CHECK_METHOD(IDeckLinkInput, GetHardwareReferenceClock, 19, HRESULT,
                           (BMDTimeScale, BMDTimeValue*, BMDTimeValue*, BMDTimeValue*));
    FRAMELANE_CHECK_METHOD(IDeckLinkDisplayModeIterator, Next, 3, HRESULT, (IDeckLinkDisplayMode**));
    FRAMELANE_CHECK_METHOD(IDeckLinkDisplayMode, GetName, 3, HRESULT, (String*));
    FRAMELANE_CHECK_METHOD(IDeckLinkDisplayMode, GetDisplayMode, 4, BMDDisplayMode, ());
    // The type long has 8 bytes on Linux and 4 on Windows, and basic_types() checks both sizes. A
    // fixed-width type such as int32_t is a different type from long on either platform and would
    // fail the signature check.
    FRAMELANE_CHECK_METHOD(IDeckLinkDisplayMode, GetWidth, 5, long, ());
    FRAMELANE_CHECK_METHOD(IDeckLinkDisplayMode, GetHeight, 6, long, ());
    FRAMELANE_CHECK_METHOD(IDeckLinkDisplayMode, GetFrameRate, 7, HRESULT, (BMDTimeValue*, BMDTimeScale*));
    FRAMELANE_CHECK_METHOD(IDeckLinkDisplayMode, GetFieldDominance, 8, BMDFieldDominance, ());
    FRAMELANE_CHECK_METHOD(IDeckLinkDisplayMode, GetFlags, 9, BMDDisplayModeFlags, ());
    // This table is also the front part of the mutable and input frames' tables. Its own methods
    // end at slot 10, and on Linux the two destructor entries take slots 11 and 12, so the derived
    // frames' methods start at 13.
    FRAMELANE_CHECK_METHOD(IDeckLinkVideoFrame, GetWidth, 3, long, ());
    FRAMELANE_CHECK_METHOD(IDeckLinkVideoFrame, GetHeight, 4, long, ());
    FRAMELANE_CHECK_METHOD(IDeckLinkVideoFrame, GetRowBytes, 5, long, ());
    FRAMELANE_CHECK_METHOD(IDeckLinkVideoFrame, GetPixelFormat, 6, BMDPixelFormat, ());
    FRAMELANE_CHECK_METHOD(IDeckLinkVideoFrame, GetFlags, 7, BMDFrameFlags, ());
    FRAMELANE_CHECK_METHOD(IDeckLinkVideoFrame, GetBytes, 8, HRESULT, (void**));
    FRAMELANE_CHECK_METHOD(IDeckLinkVideoFrame, GetTimecode, 9, HRESULT, (BMDTimecodeFormat, IDeckLinkTimecode**));
    FRAMELANE_CHECK_METHOD(IDeckLinkVideoFrame, GetAncillaryData, 10, HRESULT, (IDeckLinkVideoFrameAncillary**));
    // The first method added by a derived frame: 13 - 0 = 13 on Linux and 13 - 2 = 11 on Windows,
    // directly after GetAncillaryData in slot 10. The subtraction belongs only to the two
    // interfaces derived from IDeckLinkVideoFrame, since the others have no destructor entries
    // ahead of their own methods.
    FRAMELANE_CHECK_METHOD(IDeckLinkMutableVideoFrame, SetFlags, 13 - kMissingDestructorSlots, HRESULT,
                           (BMDFrameFlags));
    FRAMELANE_CHECK_METHOD(IDeckLinkMutableVideoFrame, SetTimecode, 14 - kMissingDestructorSlots, HRESULT,
                           (BMDTimecodeFormat, IDeckLinkTimecode*));
    FRAMELANE_CHECK_METHOD(IDeckLinkMutableVideoFrame, SetTimecodeFromComponents, 15 - kMissingDestructorSlots, HRESULT,
                           (BMDTimecodeFormat, uint8_t, uint8_t, uint8_t, uint8_t, BMDTimecodeFlags));
    FRAMELANE_CHECK_METHOD(IDeckLinkMutableVideoFrame, SetAncillaryData, 16 - kMissingDestructorSlots, HRESULT,
                           (IDeckLinkVideoFrameAncillary*));
    FRAMELANE_CHECK_METHOD(IDeckLinkMutableVideoFrame, SetTimecodeUserBits, 17 - kMissingDestructorSlots, HRESULT,
                           (BMDTimecodeFormat, BMDTimecodeUserBits));
    // Starts at the same slot as SetFlags above, because both interfaces extend
    // IDeckLinkVideoFrame independently. One slot number thus means different methods in the two
    // tables, and a frame has to be used through the interface it really has.
    FRAMELANE_CHECK_METHOD(IDeckLinkVideoInputFrame, GetStreamTime, 13 - kMissingDestructorSlots, HRESULT,
                           (BMDTimeValue*, BMDTimeValue*, BMDTimeScale));
    FRAMELANE_CHECK_METHOD(IDeckLinkVideoInputFrame, GetHardwareReferenceTimestamp, 14 - kMissingDestructorSlots,
                           HRESULT, (BMDTimeScale, BMDTimeValue*, BMDTimeValue*));
    FRAMELANE_CHECK_METHOD(IDeckLinkTimecode, GetBCD, 3, BMDTimecodeBCD, ());
    FRAMELANE_CHECK_METHOD(IDeckLinkTimecode, GetComponents, 4, HRESULT, (uint8_t*, uint8_t*, uint8_t*, uint8_t*));
    FRAMELANE_CHECK_METHOD(IDeckLinkTimecode, GetString, 5, HRESULT, (String*));
    FRAMELANE_CHECK_METHOD(IDeckLinkTimecode, GetFlags, 6, BMDTimecodeFlags, ());
    FRAMELANE_CHECK_METHOD(IDeckLinkTimecode, GetTimecodeUserBits, 7, HRESULT, (BMDTimecodeUserBits*));
    // The getters are ordered int, float, flag, string here, but flag, int, float, string in
    // IDeckLinkProfileAttributes. Copying the order from one to the other would send GetInt to the
    // slot of a different getter.
    FRAMELANE_CHECK_METHOD(IDeckLinkVideoFrameMetadataExtensions, GetInt, 3, HRESULT,
                           (BMDDeckLinkFrameMetadataID, int64_t*));
    FRAMELANE_CHECK_METHOD(IDeckLinkVideoFrameMetadataExtensions, GetFloat, 4, HRESULT,
                           (BMDDeckLinkFrameMetadataID, double*));
    FRAMELANE_CHECK_METHOD(IDeckLinkVideoFrameMetadataExtensions, GetFlag, 5, HRESULT,
                           (BMDDeckLinkFrameMetadataID, Flag*));
    FRAMELANE_CHECK_METHOD(IDeckLinkVideoFrameMetadataExtensions, GetString, 6, HRESULT,
                           (BMDDeckLinkFrameMetadataID, String*));
    FRAMELANE_CHECK_METHOD(IDeckLinkVideoFrameMetadataExtensions, GetBytes, 7, HRESULT,
                           (BMDDeckLinkFrameMetadataID, void*, uint32_t*));
    FRAMELANE_CHECK_METHOD(IDeckLinkHDMIInputEDID, SetInt, 3, HRESULT, (BMDDeckLinkHDMIInputEDIDID, int64_t));
    FRAMELANE_CHECK_METHOD(IDeckLinkHDMIInputEDID, GetInt, 4, HRESULT, (BMDDeckLinkHDMIInputEDIDID, int64_t*));
    FRAMELANE_CHECK_METHOD(IDeckLinkHDMIInputEDID, WriteToEDID, 5, HRESULT, ());
    // Callback interfaces are implemented by the application and called by the driver. A wrong
    // slot here means that the driver enters the wrong method of our object, rather than that we
    // call the wrong one of the driver's.
    FRAMELANE_CHECK_METHOD(IDeckLinkInputCallback, VideoInputFormatChanged, 3, HRESULT,
                           (BMDVideoInputFormatChangedEvents, IDeckLinkDisplayMode*, BMDDetectedVideoInputFormatFlags));
    FRAMELANE_CHECK_METHOD(IDeckLinkInputCallback, VideoInputFrameArrived, 4, HRESULT,
                           (IDeckLinkVideoInputFrame*, IDeckLinkAudioInputPacket*));
    FRAMELANE_CHECK_METHOD(IDeckLinkVideoOutputCallback, ScheduledFrameCompleted, 3, HRESULT,
                           (IDeckLinkVideoFrame*, BMDOutputFrameCompletionResult));
    FRAMELANE_CHECK_METHOD(IDeckLinkVideoOutputCallback, ScheduledPlaybackHasStopped, 4, HRESULT, ());
    FRAMELANE_CHECK_METHOD(IDeckLinkAPIInformation, GetFlag, 3, HRESULT, (BMDDeckLinkAPIInformationID, Flag*));
    FRAMELANE_CHECK_METHOD(IDeckLinkAPIInformation, GetInt, 4, HRESULT, (BMDDeckLinkAPIInformationID, int64_t*));
    FRAMELANE_CHECK_METHOD(IDeckLinkAPIInformation, GetFloat, 5, HRESULT, (BMDDeckLinkAPIInformationID, double*));
    FRAMELANE_CHECK_METHOD(IDeckLinkAPIInformation, GetString, 6, HRESULT, (BMDDeckLinkAPIInformationID, String*));
    FRAMELANE_CHECK_METHOD(IDeckLinkVideoFrameAncillary, GetBufferForVerticalBlankingLine, 3, HRESULT,
                           (uint32_t, void**));
    FRAMELANE_CHECK_METHOD(IDeckLinkVideoFrameAncillary, GetPixelFormat, 4, BMDPixelFormat, ());
    FRAMELANE_CHECK_METHOD(IDeckLinkVideoFrameAncillary, GetDisplayMode, 5, BMDDisplayMode, ());
    // The data pointer is const void** here, unlike the void** of GetBytes in the video frame and
    // the audio packet. is_same_v treats the two as different, so the const cannot be dropped
    // unnoticed.
    FRAMELANE_CHECK_METHOD(IDeckLinkAncillaryPacket, GetBytes, 3, HRESULT,
                           (BMDAncillaryPacketFormat, const void**, uint32_t*));
    FRAMELANE_CHECK_METHOD(IDeckLinkAncillaryPacket, GetDID, 4, uint8_t, ());
    FRAMELANE_CHECK_METHOD(IDeckLinkAncillaryPacket, GetSDID, 5, uint8_t, ());
    FRAMELANE_CHECK_METHOD(IDeckLinkAncillaryPacket, GetLineNumber, 6, uint32_t, ());
    FRAMELANE_CHECK_METHOD(IDeckLinkAncillaryPacket, GetDataStreamIndex, 7, uint8_t, ());
    FRAMELANE_CHECK_METHOD(IDeckLinkAncillaryPacketIterator, Next, 3, HRESULT, (IDeckLinkAncillaryPacket**));
    FRAMELANE_CHECK_METHOD(IDeckLinkVideoFrameAncillaryPackets, GetPacketIterator, 3, HRESULT,
                           (IDeckLinkAncillaryPacketIterator**));
    // The two uint8_t parameters have the same type, so their order in the header is not something
    // this check can confirm.
    FRAMELANE_CHECK_METHOD(IDeckLinkVideoFrameAncillaryPackets, GetFirstPacketByID, 4, HRESULT,
                           (uint8_t, uint8_t, IDeckLinkAncillaryPacket**));
    FRAMELANE_CHECK_METHOD(IDeckLinkVideoFrameAncillaryPackets, AttachPacket, 5, HRESULT, (IDeckLinkAncillaryPacket*));
    FRAMELANE_CHECK_METHOD(IDeckLinkVideoFrameAncillaryPackets, DetachPacket, 6, HRESULT, (IDeckLinkAncillaryPacket*));
    FRAMELANE_CHECK_METHOD(IDeckLinkVideoFrameAncillaryPackets, DetachAllPackets, 7, HRESULT, ());
    FRAMELANE_CHECK_METHOD(IDeckLinkAudioInputPacket, GetSampleFrameCount, 3, long, ());
    FRAMELANE_CHECK_METHOD(IDeckLinkAudioInputPacket, GetBytes, 4, HRESULT, (void**));
    FRAMELANE_CHECK_METHOD(IDeckLinkAudioInputPacket, GetPacketTime, 5, HRESULT, (BMDTimeValue*, BMDTimeScale));
    FRAMELANE_CHECK_METHOD(IDeckLinkMemoryAllocator, AllocateBuffer, 3, HRESULT, (uint32_t, void**));
    FRAMELANE_CHECK_METHOD(IDeckLinkMemoryAllocator, ReleaseBuffer, 4, HRESULT, (void*));
    FRAMELANE_CHECK_METHOD(IDeckLinkMemoryAllocator, Commit, 5, HRESULT, ());
    FRAMELANE_CHECK_METHOD(IDeckLinkMemoryAllocator, Decommit, 6, HRESULT, ());
}

// Each interface and the one it derives from. IUnknown, the iterator and the
// memory allocator have no destructor; on Windows none has.
void interfaces() {
    // On Windows this is the platform's own IUnknown and on Linux the header's. Neither may have a
    // virtual destructor, since its entries would push the first method of every derived interface
    // past slot 3.
    check_shape<IUnknown, void>("IUnknown", false);
    check_shape<IDeckLinkIterator, IUnknown>("IDeckLinkIterator", false);
    // A destructor declared after the last method moves none of the slots that methods() looks at.
    // For an interface from which nothing is derived, this flag is therefore what shows whether
    // the destructor entries are there.
    check_shape<IDeckLink, IUnknown>("IDeckLink", kDestructors);
    check_shape<IDeckLinkProfileAttributes, IUnknown>("IDeckLinkProfileAttributes", kDestructors);
    check_shape<IDeckLinkConfiguration, IUnknown>("IDeckLinkConfiguration", kDestructors);
    check_shape<IDeckLinkOutput, IUnknown>("IDeckLinkOutput", kDestructors);
    check_shape<IDeckLinkInput, IUnknown>("IDeckLinkInput", kDestructors);
    check_shape<IDeckLinkDisplayModeIterator, IUnknown>("IDeckLinkDisplayModeIterator", kDestructors);
    check_shape<IDeckLinkDisplayMode, IUnknown>("IDeckLinkDisplayMode", kDestructors);
    check_shape<IDeckLinkVideoFrame, IUnknown>("IDeckLinkVideoFrame", kDestructors);
    // For the two derived frames the base given is IDeckLinkVideoFrame, whose methods and
    // destructor entries they inherit. This goes with the slots from 13 on that methods() expects.
    check_shape<IDeckLinkMutableVideoFrame, IDeckLinkVideoFrame>("IDeckLinkMutableVideoFrame", kDestructors);
    check_shape<IDeckLinkVideoInputFrame, IDeckLinkVideoFrame>("IDeckLinkVideoInputFrame", kDestructors);
    check_shape<IDeckLinkTimecode, IUnknown>("IDeckLinkTimecode", kDestructors);
    check_shape<IDeckLinkVideoFrameMetadataExtensions, IUnknown>("IDeckLinkVideoFrameMetadataExtensions", kDestructors);
    check_shape<IDeckLinkHDMIInputEDID, IUnknown>("IDeckLinkHDMIInputEDID", kDestructors);
    check_shape<IDeckLinkInputCallback, IUnknown>("IDeckLinkInputCallback", kDestructors);
    check_shape<IDeckLinkVideoOutputCallback, IUnknown>("IDeckLinkVideoOutputCallback", kDestructors);
    check_shape<IDeckLinkAPIInformation, IUnknown>("IDeckLinkAPIInformation", kDestructors);
    check_shape<IDeckLinkVideoFrameAncillary, IUnknown>("IDeckLinkVideoFrameAncillary", kDestructors);
    check_shape<IDeckLinkAncillaryPacket, IUnknown>("IDeckLinkAncillaryPacket", kDestructors);
    check_shape<IDeckLinkAncillaryPacketIterator, IUnknown>("IDeckLinkAncillaryPacketIterator", kDestructors);
    check_shape<IDeckLinkVideoFrameAncillaryPackets, IUnknown>("IDeckLinkVideoFrameAncillaryPackets", kDestructors);
    check_shape<IDeckLinkAudioInputPacket, IUnknown>("IDeckLinkAudioInputPacket", kDestructors);
    // The literal false holds on both platforms, unlike kDestructors, so a destructor added to
    // this interface on Linux is reported.
    check_shape<IDeckLinkMemoryAllocator, IUnknown>("IDeckLinkMemoryAllocator", false);
}

// QueryInterface chooses the interface by these bytes. A wrong ID either gets no interface or gets
// one whose table does not match the declaration it is called through, so the IDs matter as much
// as the slots.
void interface_ids() {
    // The first three groups read the same in either byte order, so this ID passes whether or not
    // they are swapped. The IDs that follow are the ones that would show a mistake in the byte
    // order.
    check_iid("IUnknown", IID_IUnknown, "00000000-0000-0000-C000-000000000046");
    check_iid("IDeckLinkMemoryAllocator", IID_IDeckLinkMemoryAllocator, "B36EB6E7-9D29-4AA8-92EF-843B87A289E8");
    check_iid("IDeckLinkIterator", IID_IDeckLinkIterator, "50FB36CD-3063-4B73-BDBB-958087F2D8BA");
    check_iid("IDeckLink", IID_IDeckLink, "C418FBDD-0587-48ED-8FE5-640F0A14AF91");
    check_iid("IDeckLinkProfileAttributes", IID_IDeckLinkProfileAttributes, "17D4BF8E-4911-473A-80A0-731CF6FF345B");
    check_iid("IDeckLinkConfiguration", IID_IDeckLinkConfiguration, "912F634B-2D4E-40A4-8AAB-8D80B73F1289");
    check_iid("IDeckLinkOutput", IID_IDeckLinkOutput, "BE2D9020-461E-442F-84B7-E949CB953B9D");
    check_iid("IDeckLinkInput", IID_IDeckLinkInput, "C21CDB6E-F414-46E4-A636-80A566E0ED37");
    check_iid("IDeckLinkDisplayModeIterator", IID_IDeckLinkDisplayModeIterator, "9C88499F-F601-4021-B80B-032E4EB41C35");
    check_iid("IDeckLinkDisplayMode", IID_IDeckLinkDisplayMode, "3EB2C1AB-0A3D-4523-A3AD-F40D7FB14E78");
    check_iid("IDeckLinkVideoFrame", IID_IDeckLinkVideoFrame, "3F716FE0-F023-4111-BE5D-EF4414C05B17");
    check_iid("IDeckLinkMutableVideoFrame", IID_IDeckLinkMutableVideoFrame, "69E2639F-40DA-4E19-B6F2-20ACE815C390");
    check_iid("IDeckLinkVideoInputFrame", IID_IDeckLinkVideoInputFrame, "05CFE374-537C-4094-9A57-680525118F44");
    check_iid("IDeckLinkTimecode", IID_IDeckLinkTimecode, "BC6CFBD3-8317-4325-AC1C-1216391E9340");
    check_iid("IDeckLinkVideoFrameMetadataExtensions", IID_IDeckLinkVideoFrameMetadataExtensions,
              "E232A5B7-4DB4-44C9-9152-F47C12E5F051");
    check_iid("IDeckLinkHDMIInputEDID", IID_IDeckLinkHDMIInputEDID, "ABBBACBC-45BC-4665-9D92-ACE6E5A97902");
    check_iid("IDeckLinkInputCallback", IID_IDeckLinkInputCallback, "C6FCE4C9-C4E4-4047-82FB-5D238232A902");
    check_iid("IDeckLinkAPIInformation", IID_IDeckLinkAPIInformation, "7BEA3C68-730D-4322-AF34-8A7152B532A4");
    check_iid("IDeckLinkStatus", IID_IDeckLinkStatus, "5F558200-4028-49BC-BEAC-DB3FA4A96E46");
    check_iid("IDeckLinkVideoOutputCallback", IID_IDeckLinkVideoOutputCallback, "20AA5225-1958-47CB-820B-80A8D521A6EE");
    check_iid("IDeckLinkVideoFrameAncillaryPackets", IID_IDeckLinkVideoFrameAncillaryPackets,
              "6C186C0F-459E-41D8-AEE2-4812D81AEE68");
    check_iid("IDeckLinkAncillaryPacket", IID_IDeckLinkAncillaryPacket, "CC5BBF7E-029C-4D3B-9158-6000EF5E3670");
    check_iid("IDeckLinkAncillaryPacketIterator", IID_IDeckLinkAncillaryPacketIterator,
              "3FC8994B-88FB-4C17-968F-9AAB69D964A7");
    check_iid("IDeckLinkVideoFrameAncillary", IID_IDeckLinkVideoFrameAncillary, "732E723C-D1A4-4E29-9E8E-4A88797A0004");
    check_iid("IDeckLinkAudioInputPacket", IID_IDeckLinkAudioInputPacket, "E43D5870-2894-11DE-8C30-0800200C9A66");
#if defined(_WIN32)
    // These name classes that COM creates, not interfaces, but they are GUIDs of the same layout
    // and go through the same check. check_iid puts IID_ before whatever name it gets, so a
    // failure reads IID_CDeckLinkIterator.
    check_iid("CDeckLinkIterator", CLSID_CDeckLinkIterator, "BA6C6F44-6DA5-4DCE-94AA-EE2D1372A676");
    check_iid("CDeckLinkAPIInformation", CLSID_CDeckLinkAPIInformation, "263CA19F-ED09-482E-9F9D-84005783A237");
#endif
}

// The basic types as the driver has them.
void basic_types() {
#if defined(_WIN32)
    FRAMELANE_CHECK_VALUE((std::is_same_v<REFIID, const IID&>), 1);
    FRAMELANE_CHECK_VALUE((sizeof(IID)), 16);
    FRAMELANE_CHECK_VALUE((std::is_same_v<DeckLinkIID, IID>), 1);
    // BOOL is an int of four bytes. If a flag's out parameter were declared as bool*, the driver
    // would write four bytes into a one-byte variable and overwrite what lies next to it.
    FRAMELANE_CHECK_VALUE((std::is_same_v<DeckLinkBool, BOOL>), 1);
    FRAMELANE_CHECK_VALUE((sizeof(DeckLinkBool)), 4);
    FRAMELANE_CHECK_VALUE((std::is_same_v<DeckLinkString, BSTR>), 1);
    FRAMELANE_CHECK_VALUE((sizeof(wchar_t)), 2);
    // Windows keeps long at 4 bytes even in 64-bit programs, which is why HRESULT can be long here
    // while on Linux, where long has 8, it has to be int.
    FRAMELANE_CHECK_VALUE((sizeof(long)), 4);
    FRAMELANE_CHECK_VALUE((std::is_same_v<HRESULT, long>), 1);
    FRAMELANE_CHECK_VALUE((std::is_same_v<ULONG, unsigned long>), 1);
    FRAMELANE_CHECK_VALUE((sizeof(ULONG)), 4);
    FRAMELANE_CHECK_VALUE((std::is_same_v<int64_t, LONGLONG>), 1);
    FRAMELANE_CHECK_VALUE((std::is_same_v<uint64_t, ULONGLONG>), 1);
#else
    FRAMELANE_CHECK_VALUE((std::is_same_v<DeckLinkIID, REFIID>), 1);
    FRAMELANE_CHECK_VALUE((std::is_same_v<DeckLinkBool, bool>), 1);
    FRAMELANE_CHECK_VALUE((std::is_same_v<DeckLinkString, const char*>), 1);
    FRAMELANE_CHECK_VALUE((sizeof(REFIID)), 16);
    // An alignment of 1 means the ID is made up of bytes only and has no padding. check_iid can
    // therefore compare its whole memory with memcmp.
    FRAMELANE_CHECK_VALUE((alignof(REFIID)), 1);
    // The ID is passed by value, and under the Itanium C++ ABI a type with a non-trivial copy
    // constructor or destructor is passed by address instead. Adding either to the structure would
    // change how QueryInterface receives its argument while the slot and the size stayed the same.
    FRAMELANE_CHECK_VALUE((std::is_trivially_copyable_v<REFIID>), 1);
    FRAMELANE_CHECK_VALUE((sizeof(bool)), 1);
    FRAMELANE_CHECK_VALUE((sizeof(long)), 8);
    FRAMELANE_CHECK_VALUE((std::is_same_v<HRESULT, int>), 1);
    FRAMELANE_CHECK_VALUE((std::is_same_v<ULONG, unsigned long>), 1);
    // AddRef and Release return this type, so their result is 8 bytes wide here and 4 on Windows.
    FRAMELANE_CHECK_VALUE((sizeof(ULONG)), 8);
    FRAMELANE_CHECK_VALUE((std::is_same_v<LPVOID, void*>), 1);
#endif
    // Identity is asked for, not just equal size: on 64-bit Linux int64_t is long, and long long,
    // though also 8 bytes, is a different type and would change the signatures compared in
    // methods().
    FRAMELANE_CHECK_VALUE((std::is_same_v<BMDTimeValue, int64_t>), 1);
    FRAMELANE_CHECK_VALUE((std::is_same_v<BMDTimeScale, int64_t>), 1);
    // The names from here on must be plain aliases. An enumeration with uint32_t as its underlying
    // type has the same size but is a type of its own, and would fail.
    FRAMELANE_CHECK_VALUE((std::is_same_v<BMDDisplayMode, uint32_t>), 1);
    FRAMELANE_CHECK_VALUE((std::is_same_v<BMDPixelFormat, uint32_t>), 1);
    FRAMELANE_CHECK_VALUE((std::is_same_v<BMDFrameFlags, uint32_t>), 1);
    FRAMELANE_CHECK_VALUE((std::is_same_v<BMDVideoInputFlags, uint32_t>), 1);
    FRAMELANE_CHECK_VALUE((std::is_same_v<BMDVideoOutputFlags, uint32_t>), 1);
    FRAMELANE_CHECK_VALUE((std::is_same_v<BMDTimecodeFormat, uint32_t>), 1);
    FRAMELANE_CHECK_VALUE((std::is_same_v<BMDTimecodeFlags, uint32_t>), 1);
    FRAMELANE_CHECK_VALUE((std::is_same_v<BMDTimecodeBCD, uint32_t>), 1);
    FRAMELANE_CHECK_VALUE((std::is_same_v<BMDTimecodeUserBits, uint32_t>), 1);
    FRAMELANE_CHECK_VALUE((std::is_same_v<BMDDetectedVideoInputFormatFlags, uint32_t>), 1);
    FRAMELANE_CHECK_VALUE((std::is_same_v<BMDVideoInputFormatChangedEvents, uint32_t>), 1);
    FRAMELANE_CHECK_VALUE((std::is_same_v<BMDDeckLinkConfigurationID, uint32_t>), 1);
    FRAMELANE_CHECK_VALUE((std::is_same_v<BMDDeckLinkAttributeID, uint32_t>), 1);
    FRAMELANE_CHECK_VALUE((std::is_same_v<BMDDeckLinkFrameMetadataID, uint32_t>), 1);
    FRAMELANE_CHECK_VALUE((std::is_same_v<BMDDeckLinkHDMIInputEDIDID, uint32_t>), 1);
    FRAMELANE_CHECK_VALUE((std::is_same_v<BMDDeckLinkAPIInformationID, uint32_t>), 1);
    FRAMELANE_CHECK_VALUE((std::is_same_v<BMDVideoConnection, uint32_t>), 1);
    FRAMELANE_CHECK_VALUE((std::is_same_v<BMDVideoOutputConversionMode, uint32_t>), 1);
    FRAMELANE_CHECK_VALUE((std::is_same_v<BMDVideoInputConversionMode, uint32_t>), 1);
    FRAMELANE_CHECK_VALUE((std::is_same_v<BMDSupportedVideoModeFlags, uint32_t>), 1);
    FRAMELANE_CHECK_VALUE((std::is_same_v<BMDDynamicRange, uint32_t>), 1);
    FRAMELANE_CHECK_VALUE((std::is_same_v<BMDColorspace, uint32_t>), 1);
    FRAMELANE_CHECK_VALUE((std::is_same_v<BMDFieldDominance, uint32_t>), 1);
    FRAMELANE_CHECK_VALUE((std::is_same_v<BMDDisplayModeFlags, uint32_t>), 1);
    FRAMELANE_CHECK_VALUE((std::is_same_v<BMDAudioSampleRate, uint32_t>), 1);
    FRAMELANE_CHECK_VALUE((std::is_same_v<BMDAudioSampleType, uint32_t>), 1);
    FRAMELANE_CHECK_VALUE((std::is_same_v<BMDAudioOutputStreamType, uint32_t>), 1);
    FRAMELANE_CHECK_VALUE((std::is_same_v<BMDReferenceStatus, uint32_t>), 1);
    FRAMELANE_CHECK_VALUE((std::is_same_v<BMDOutputFrameCompletionResult, uint32_t>), 1);
    FRAMELANE_CHECK_VALUE((std::is_same_v<BMDAncillaryPacketFormat, uint32_t>), 1);
}

void constants() {
    FRAMELANE_CHECK_CONSTANT(bmdUnknownFieldDominance, 0);
    FRAMELANE_CHECK_CONSTANT(bmdLowerFieldFirst, fourcc("lowr"));
    FRAMELANE_CHECK_CONSTANT(bmdUpperFieldFirst, fourcc("uppr"));
    FRAMELANE_CHECK_CONSTANT(bmdProgressiveFrame, fourcc("prog"));
    // The trailing space is part of the code and counts as its fourth character, giving
    // 0x70736620. Without it the literal would be one character short and fourcc would not
    // compile.
    FRAMELANE_CHECK_CONSTANT(bmdProgressiveSegmentedFrame, fourcc("psf "));
    FRAMELANE_CHECK_CONSTANT(bmdDisplayModeColorspaceRec601, 0x2);
    FRAMELANE_CHECK_CONSTANT(bmdDisplayModeColorspaceRec709, 0x4);
    FRAMELANE_CHECK_CONSTANT(bmdDisplayModeColorspaceRec2020, 0x8);
    FRAMELANE_CHECK_CONSTANT(BMDDeckLinkPersistentID, fourcc("peid"));
    FRAMELANE_CHECK_CONSTANT(BMDDeckLinkSubDeviceIndex, fourcc("subi"));
    FRAMELANE_CHECK_CONSTANT(BMDDeckLinkVideoIOSupport, fourcc("vios"));
    FRAMELANE_CHECK_CONSTANT(BMDDeckLinkSupportsInputFormatDetection, fourcc("infd"));
    FRAMELANE_CHECK_CONSTANT(BMDDeckLinkSupportsHDRMetadata, fourcc("hdrm"));
    FRAMELANE_CHECK_CONSTANT(BMDDeckLinkModelName, fourcc("mdln"));
    FRAMELANE_CHECK_CONSTANT(BMDDeckLinkDisplayName, fourcc("dspn"));
    FRAMELANE_CHECK_CONSTANT(BMDDeckLinkVideoInputConnections, fourcc("vicn"));
    FRAMELANE_CHECK_CONSTANT(BMDDeckLinkVideoOutputConnections, fourcc("vocn"));
    FRAMELANE_CHECK_CONSTANT(bmdDeckLinkStatusVideoInputSignalLocked, fourcc("visl"));
    FRAMELANE_CHECK_CONSTANT(bmdFrameCapturedAsPsF, 0x40000000);
    FRAMELANE_CHECK_CONSTANT(BMDDeckLinkAPIVersion, 0x76657273);
    FRAMELANE_CHECK_CONSTANT(bmdOutputFrameCompleted, 0);
    FRAMELANE_CHECK_CONSTANT(bmdOutputFrameDisplayedLate, 1);
    FRAMELANE_CHECK_CONSTANT(bmdOutputFrameDropped, 2);
    FRAMELANE_CHECK_CONSTANT(bmdOutputFrameFlushed, 3);
    FRAMELANE_CHECK_CONSTANT(bmdFrameFlagDefault, 0);
    FRAMELANE_CHECK_CONSTANT(bmdFrameContainsHDRMetadata, 0x2);
    // Uses the top bit of the 32. The cast in the macro keeps it a positive number even if the
    // header's type for it is signed.
    FRAMELANE_CHECK_CONSTANT(bmdFrameHasNoInputSource, 0x80000000);
    FRAMELANE_CHECK_CONSTANT(bmdTimecodeRP188Any, fourcc("rp18"));
    FRAMELANE_CHECK_CONSTANT(bmdTimecodeIsDropFrame, 0x1);
    FRAMELANE_CHECK_CONSTANT(bmdTimecodeFieldMark, 0x2);
    // The same code as BMDDeckLinkVideoInputConnections above, and both are right. One is passed
    // to IDeckLinkProfileAttributes and the other to IDeckLinkConfiguration, so the interface
    // called decides what the number means.
    FRAMELANE_CHECK_CONSTANT(bmdDeckLinkConfigVideoInputConnection, fourcc("vicn"));
    FRAMELANE_CHECK_CONSTANT(bmdDeckLinkConfig444SDIVideoOutput, fourcc("444o"));
    // Upper and lower case give different numbers, so the mixed case has to be kept as it is.
    FRAMELANE_CHECK_CONSTANT(bmdDeckLinkHDMIInputEDIDDynamicRange, fourcc("HIDy"));
    FRAMELANE_CHECK_CONSTANT(bmdNoVideoOutputConversion, fourcc("none"));
    FRAMELANE_CHECK_CONSTANT(bmdFormat10BitRGB, fourcc("r210"));
    FRAMELANE_CHECK_CONSTANT(bmdFormat12BitRGB, fourcc("R12B"));
    FRAMELANE_CHECK_CONSTANT(bmdAudioSampleRate48kHz, 48000);
    FRAMELANE_CHECK_CONSTANT(bmdAudioSampleType16bitInteger, 16);
    FRAMELANE_CHECK_CONSTANT(bmdAudioSampleType32bitInteger, 32);
    FRAMELANE_CHECK_CONSTANT(bmdAudioOutputStreamContinuous, 0);
    FRAMELANE_CHECK_CONSTANT(bmdAudioOutputStreamContinuousDontResample, 1);
    FRAMELANE_CHECK_CONSTANT(bmdAudioOutputStreamTimestamped, 2);
    FRAMELANE_CHECK_CONSTANT(BMDDeckLinkMaximumAudioChannels, fourcc("mach"));
    FRAMELANE_CHECK_CONSTANT(S_OK, 0);
#if defined(_WIN32)
    // The platform's own values.
    FRAMELANE_CHECK_CONSTANT(S_FALSE, 1);
    FRAMELANE_CHECK_CONSTANT(E_NOTIMPL, 0x80004001);
    FRAMELANE_CHECK_CONSTANT(E_NOINTERFACE, 0x80004002);
    FRAMELANE_CHECK_CONSTANT(E_POINTER, 0x80004003);
    FRAMELANE_CHECK_CONSTANT(E_ABORT, 0x80004004);
    FRAMELANE_CHECK_CONSTANT(E_FAIL, 0x80004005);
    FRAMELANE_CHECK_CONSTANT(E_UNEXPECTED, 0x8000FFFF);
    FRAMELANE_CHECK_CONSTANT(E_ACCESSDENIED, 0x80070005);
    FRAMELANE_CHECK_CONSTANT(E_HANDLE, 0x80070006);
    FRAMELANE_CHECK_CONSTANT(E_OUTOFMEMORY, 0x8007000E);
    FRAMELANE_CHECK_CONSTANT(E_INVALIDARG, 0x80070057);
    FRAMELANE_CHECK_CONSTANT(REGDB_E_CLASSNOTREG, 0x80040154);
    FRAMELANE_CHECK_CONSTANT(CO_E_NOTINITIALIZED, 0x800401F0);
    FRAMELANE_CHECK_CONSTANT(RPC_E_CHANGED_MODE, 0x80010106);
    FRAMELANE_CHECK_CONSTANT(CLSCTX_ALL, 0x17);
    FRAMELANE_CHECK_CONSTANT(COINIT_MULTITHREADED, 0);
#else
    // The same names have other values here than on Windows: E_INVALIDARG is 0x80000003 instead of
    // 0x80070057. Code that handles results must compare with the names, never with the numbers.
    // The top bit is set in both sets, so a test for a negative result works on either platform.
    FRAMELANE_CHECK_CONSTANT(E_INVALIDARG, 0x80000003);
    FRAMELANE_CHECK_CONSTANT(E_NOINTERFACE, 0x80000004);
    FRAMELANE_CHECK_CONSTANT(E_FAIL, 0x80000008);
#endif
}

}  // namespace

// The five groups do not depend on one another and can run in any order. None of them returns a
// result, so a failure in one does not keep the later ones from running, and the exit status comes
// from finish() at the end.
int main() {
    methods();
    interfaces();
    interface_ids();
    basic_types();
    constants();
    return test_checks::finish();
}
