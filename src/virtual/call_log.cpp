// The call log and fault injection: every call a driver object answers is
// recorded with its in-arguments and may be made to return a chosen result.

#include <cstring>

#include "virtual/driver_internal.h"

namespace framelane::virtual_driver {
namespace detail {

thread_local int t_internal_depth = 0;

void log_call(int card, const std::string& op, std::initializer_list<Arg> args) {
    auto& g = globals();
    std::lock_guard<std::mutex> lock(g.log_mutex);
    g.log.push_back(CallRecord{card, op, std::vector<Arg>(args)});
    if (g.log.size() > kCallLogLimit) g.log.pop_front();
}

HRESULT injected_result(int card, const std::string& op) {
    auto& g = globals();
    std::lock_guard<std::mutex> lock(g.fault_mutex);
    for (auto& f : g.faults) {
        if (f.operation != op || f.times == 0) continue;
        if (f.card != -1 && f.card != card) continue;
        if (f.skip > 0) {
            --f.skip;
            return S_OK;
        }
        if (f.times > 0) --f.times;
        return f.result;
    }
    return S_OK;
}

HRESULT enter_global(const std::string& op, std::initializer_list<Arg> args) {
    if (t_internal_depth == 0) log_call(-1, op, args);
    return injected_result(-1, op);
}

const char* iid_name(const DeckLinkIID& iid) {
    static const struct {
        const DeckLinkIID* iid;
        const char* name;
    } known[] = {
        {&IID_IUnknown, "IUnknown"},
        {&IID_IDeckLinkIterator, "IDeckLinkIterator"},
        {&IID_IDeckLink, "IDeckLink"},
        {&IID_IDeckLinkProfileAttributes, "IDeckLinkProfileAttributes"},
        {&IID_IDeckLinkConfiguration, "IDeckLinkConfiguration"},
        {&IID_IDeckLinkInput, "IDeckLinkInput"},
        {&IID_IDeckLinkOutput, "IDeckLinkOutput"},
        {&IID_IDeckLinkDisplayModeIterator, "IDeckLinkDisplayModeIterator"},
        {&IID_IDeckLinkDisplayMode, "IDeckLinkDisplayMode"},
        {&IID_IDeckLinkVideoFrame, "IDeckLinkVideoFrame"},
        {&IID_IDeckLinkMutableVideoFrame, "IDeckLinkMutableVideoFrame"},
        {&IID_IDeckLinkVideoInputFrame, "IDeckLinkVideoInputFrame"},
        {&IID_IDeckLinkTimecode, "IDeckLinkTimecode"},
        {&IID_IDeckLinkVideoFrameMetadataExtensions, "IDeckLinkVideoFrameMetadataExtensions"},
        {&IID_IDeckLinkHDMIInputEDID, "IDeckLinkHDMIInputEDID"},
        {&IID_IDeckLinkInputCallback, "IDeckLinkInputCallback"},
        {&IID_IDeckLinkVideoOutputCallback, "IDeckLinkVideoOutputCallback"},
        {&IID_IDeckLinkAPIInformation, "IDeckLinkAPIInformation"},
        {&IID_IDeckLinkStatus, "IDeckLinkStatus"},
        {&IID_IDeckLinkVideoFrameAncillaryPackets, "IDeckLinkVideoFrameAncillaryPackets"},
        {&IID_IDeckLinkVideoFrameAncillary, "IDeckLinkVideoFrameAncillary"},
        {&IID_IDeckLinkAncillaryPacket, "IDeckLinkAncillaryPacket"},
        {&IID_IDeckLinkAncillaryPacketIterator, "IDeckLinkAncillaryPacketIterator"},
    };
    for (const auto& k : known)
        if (iid == *k.iid) return k.name;
    return "unknown";
}

HRESULT hand_out_string(const std::string& text, DeckLinkString* out) {
    DeckLinkString copy = make_sdk_string(text);
    if (!copy) return E_OUTOFMEMORY;
    *out = copy;
    return S_OK;
}

}  // namespace detail

void fail(const std::string& operation, int card, int32_t result, int64_t times, int64_t skip) {
    auto& g = detail::globals();
    std::lock_guard<std::mutex> lock(g.fault_mutex);
    g.faults.push_back(detail::Fault{operation, card, result, times, skip < 0 ? 0 : skip});
}

void clear_faults() {
    auto& g = detail::globals();
    std::lock_guard<std::mutex> lock(g.fault_mutex);
    g.faults.clear();
}

std::vector<CallRecord> calls(int card) {
    auto& g = detail::globals();
    std::lock_guard<std::mutex> lock(g.log_mutex);
    std::vector<CallRecord> out;
    for (const auto& r : g.log)
        if (card == -1 || r.card == card) out.push_back(r);
    return out;
}

void clear_calls() {
    auto& g = detail::globals();
    std::lock_guard<std::mutex> lock(g.log_mutex);
    g.log.clear();
}

}  // namespace framelane::virtual_driver
