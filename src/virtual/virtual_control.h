// The virtual driver's control functions as one table of function pointers.
//
// The same driver is linked into the module and built as a stand-alone
// libDeckLinkAPI.so (framelane's test driver, which the module loads like the
// vendor's). Each copy has its own cards, so the Python control submodule
// reaches the copy in use through that copy's table: control_table() for the
// built-in one, the exported FramelaneVirtualControl_0001() for the library.
// Both copies are built from the same sources by the same compiler, so the
// C++ types in the signatures match; `size` and `layout` guard against a
// library from another build.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "virtual/virtual_driver.h"

namespace framelane::virtual_driver {

// Raised whenever a function is added, removed or changes its signature (or a record it passes changes).
constexpr uint32_t kControlLayout = 6;

struct Control {
    uint32_t size;    // sizeof(Control) in the build that filled the table
    uint32_t layout;  // kControlLayout of that build

    void (*reset)(int card_count);
    void (*configure_card)(int index, const CardPatch& patch);
    int (*card_count)();

    void (*fail)(const std::string& operation, int card, int32_t result, int64_t times, int64_t skip);
    void (*clear_faults)();
    std::vector<CallRecord> (*calls)(int card);
    void (*clear_calls)();

    int64_t (*module_references)();
    std::map<std::string, int64_t> (*live_objects)();
    int64_t (*release_errors)();

    std::vector<DisplayedFrame> (*displayed_frames)(int card);
    int64_t (*display_count)(int card);
    std::vector<PlaybackRecord> (*playback_log)(int card);
    PlaybackStatus (*playback_status)(int card);
    OutputState (*output_state)(int card);
    std::optional<bool> (*config_flag)(int card, uint32_t item);
    std::optional<int64_t> (*config_int)(int card, uint32_t item);
    EdidState (*edid_state)(int card);
    InputState (*input_state)(int card);

    bool (*emit_format_change)(int card, uint32_t mode, uint32_t detected_flags, uint32_t events);
    bool (*emit_frame)(int card, EmittedFrame frame);
    bool (*emit_no_input_frame)(int card);
    bool (*emit_audio_only)(int card);

    void (*shutdown)();
    int64_t (*kept_callbacks)();
};

// The table of the driver this copy of the sources was built into.
const Control& control_table();

// True when `table` was filled by a build with the same layout as ours.
inline bool control_table_matches(const Control* table) {
    return table && table->size == sizeof(Control) && table->layout == kControlLayout;
}

}  // namespace framelane::virtual_driver

// What the stand-alone driver library exports beside the vendor's entry
// points: `extern "C" const framelane::virtual_driver::Control* FramelaneVirtualControl_0001(void)`.
// A library without it is the vendor's own driver.
constexpr const char* kFramelaneVirtualControlSymbol = "FramelaneVirtualControl_0001";
