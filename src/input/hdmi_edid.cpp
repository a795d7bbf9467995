// The dynamic ranges a card advertises to an HDMI source through its input
// EDID. The mask is written when initialize finds the card on HDMI and
// whenever a new mask is set on an open card that is on HDMI.
#include "devices/diagnostics.h"
#include "input/decklink_input.h"

namespace DeckLink {

namespace {

// The dash is U+2014, written as its UTF-8 bytes.
constexpr const char* edid_write_failed =
    "Could not write HDMI input EDID for HDR \xE2\x80\x94 source may not send HDR metadata";

}  // namespace

bool DeckLinkInput::input_is_on_hdmi() {
    int64_t connection = 0;
    return configuration_->GetInt(bmdDeckLinkConfigVideoInputConnection, &connection) == S_OK &&
           connection == bmdVideoConnectionHDMI;
}

void DeckLinkInput::check_hdmi_and_apply_edid() {
    // A failed write has reported itself; opening the card goes on.
    if (input_is_on_hdmi()) apply_hdmi_edid();
}

bool DeckLinkInput::set_hdmi_input_dynamic_ranges(int64_t dynamic_range_mask) {
    dynamic_range_mask_ = dynamic_range_mask;
    if (!device_ || !configuration_) return true;  // written by the next initialize
    if (input_is_on_hdmi()) return apply_hdmi_edid();
    return true;
}

bool DeckLinkInput::apply_hdmi_edid() {
    if (!hdmi_edid_) {
        hdmi_edid_ = query<IDeckLinkHDMIInputEDID>(device_.get(), IID_IDeckLinkHDMIInputEDID);
        if (!hdmi_edid_) return true;  // a card without an HDMI EDID is no error
    }
    if (hdmi_edid_->SetInt(bmdDeckLinkHDMIInputEDIDDynamicRange, dynamic_range_mask_) == S_OK &&
        hdmi_edid_->WriteToEDID() == S_OK) {
        return true;
    }
    report(edid_write_failed);
    // The next write asks the card for the interface again.
    hdmi_edid_.reset();
    return false;
}

}  // namespace DeckLink
