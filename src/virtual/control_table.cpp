// The control functions of this copy of the driver, gathered in one table.
#include "virtual/virtual_control.h"

namespace framelane::virtual_driver {

namespace {

// The table starts zeroed, so a function added to Control but not assigned here stays a null
// pointer. Size and layout describe the struct itself, which lets a separately built caller
// compare them with its own before using the entries.
Control make_table() {
    Control t{};
    t.size = sizeof(Control);
    t.layout = kControlLayout;
    t.reset = reset;
    t.configure_card = configure_card;
    t.card_count = card_count;
    t.fail = fail;
    t.clear_faults = clear_faults;
    t.calls = calls;
    t.clear_calls = clear_calls;
    t.module_references = module_references;
    t.live_objects = live_objects;
    t.release_errors = release_errors;
    t.displayed_frames = displayed_frames;
    t.display_count = display_count;
    t.playback_log = playback_log;
    t.playback_status = playback_status;
    t.output_state = output_state;
    t.config_flag = config_flag;
    t.config_int = config_int;
    t.edid_state = edid_state;
    t.input_state = input_state;
    t.emit_format_change = emit_format_change;
    t.emit_frame = emit_frame;
    t.emit_no_input_frame = emit_no_input_frame;
    t.emit_audio_only = emit_audio_only;
    t.shutdown = shutdown;
    t.kept_callbacks = kept_callbacks;
    return t;
}

}  // namespace

// Built once, on the first call, even if several threads arrive together. The table lasts until
// the process or library ends, so its address can be exported.
const Control& control_table() {
    static const Control table = make_table();
    return table;
}

}  // namespace framelane::virtual_driver
