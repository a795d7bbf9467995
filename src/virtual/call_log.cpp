// The call log and fault injection: every call a driver object answers is
// recorded with its in-arguments and may be made to return a chosen result.

#include <cstring>

#include "virtual/driver_internal.h"

namespace framelane::virtual_driver {
namespace detail {

// Per thread, so one thread's internal work does not hide another thread's calls. While it is
// above zero, enter_global skips the log but still applies injected faults.
thread_local int t_internal_depth = 0;

namespace {

// A record's words: [card | operation] [argument count | kinds of the first
// 16 arguments, two bits each] [kinds of every further 32] [one value each].
constexpr size_t kKindsInCountWord = 16;
// Two bits a kind fill a 64-bit word with 32 of them, so Arg::Kind values have to stay within 0 to
// 3.
constexpr size_t kKindsPerWord = 32;

// Rounds up to whole words: 16 arguments need no extra word, 17 to 48 need one, 49 need two.
size_t kind_words(size_t count) {
    return count <= kKindsInCountWord ? 0 : (count - kKindsInCountWord + kKindsPerWord - 1) / kKindsPerWord;
}

// The number is the name's index in `names`, which calls() uses to turn it back into text. Names
// are not removed, not even by clear_calls, so numbers stay valid. The caller holds log_mutex.
uint32_t operation_number(CallLog& log, const std::string& op) {
    auto it = log.numbers.find(op);
    if (it != log.numbers.end()) return it->second;
    const auto number = static_cast<uint32_t>(log.names.size());
    log.names.push_back(op);
    log.numbers.emplace(op, number);
    return number;
}

// A double is kept bit for bit, so calls() gets back exactly the value passed. The other kinds are
// stored through the integer member.
uint64_t value_word(const Arg& a) {
    if (a.kind == Arg::Float) {
        uint64_t bits = 0;
        std::memcpy(&bits, &a.f, sizeof bits);
        return bits;
    }
    return static_cast<uint64_t>(a.i);
}

// Needs a whole record at the front, whose length it works out from the count word: 3 arguments
// make 2 + 0 + 3 = 5 words, 20 make 2 + 1 + 20 = 23.
void drop_oldest(CallLog& log) {
    const auto count = static_cast<size_t>(log.words[1] & 0xFFFFFFFFu);
    const size_t words = 2 + kind_words(count) + count;
    log.words.erase(log.words.begin(), log.words.begin() + static_cast<std::ptrdiff_t>(words));
    --log.records;
}

}  // namespace

void log_call(int card, const std::string& op, std::initializer_list<Arg> args) {
    auto& g = globals();
    std::lock_guard<std::mutex> lock(g.log_mutex);
    auto& log = g.log;
    const uint32_t number = operation_number(log, op);
    // The cast through uint32_t keeps card -1 as 0xFFFFFFFF in the low half; widened directly, its
    // sign bits would overwrite the operation number.
    log.words.push_back(static_cast<uint64_t>(static_cast<uint32_t>(card)) | (static_cast<uint64_t>(number) << 32));
    const size_t count = args.size();
    const size_t kinds = log.words.size();
    // The kind words start at zero because the loop below ORs the kinds in. `kinds` is an index,
    // which stays valid when the container grows.
    log.words.insert(log.words.end(), 1 + kind_words(count), uint64_t{0});
    log.words[kinds] = static_cast<uint64_t>(count);
    size_t i = 0;
    for (const auto& a : args) {
        // Argument 5 goes to the count word at bit 32 + 10 = 42, argument 20 to the next word at
        // bit 2 × 4 = 8. calls() repeats this arithmetic, so both places must change together.
        const size_t word = i < kKindsInCountWord ? 0 : 1 + (i - kKindsInCountWord) / kKindsPerWord;
        const size_t shift = i < kKindsInCountWord ? 32 + 2 * i : 2 * ((i - kKindsInCountWord) % kKindsPerWord);
        log.words[kinds + word] |= static_cast<uint64_t>(a.kind) << shift;
        ++i;
    }
    for (const auto& a : args) log.words.push_back(value_word(a));
    // One record is added per call, so dropping one is enough to keep the log at its limit.
    if (++log.records > kCallLogLimit) drop_oldest(log);
}

// The first fault in the order added that matches the operation and card, and is not used up,
// decides alone. With skip 1 and times 2, the first call gets S_OK, the next two get the result,
// and later calls go on to the following faults.
HRESULT injected_result(int card, const std::string& op) {
    auto& g = globals();
    std::lock_guard<std::mutex> lock(g.fault_mutex);
    for (auto& f : g.faults) {
        // A fault with times 0 is spent but stays in the list until clear_faults.
        if (f.operation != op || f.times == 0) continue;
        if (f.card != -1 && f.card != card) continue;
        if (f.skip > 0) {
            // Returning here keeps a skipped call from reaching, and counting down, a later fault
            // for the same operation.
            --f.skip;
            return S_OK;
        }
        // A negative count is left alone, so such a fault never runs out.
        if (f.times > 0) --f.times;
        return f.result;
    }
    return S_OK;
}

HRESULT enter_global(const std::string& op, std::initializer_list<Arg> args) {
    // Logged before the fault lookup, so calls made to fail appear in the log too.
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
    // Compares the IDs by value, since a caller may pass its own copy of an interface ID.
    for (const auto& k : known)
        if (iid == *k.iid) return k.name;
    return "unknown";
}

// On failure `*out` is left untouched, which is why the GetString methods set it to null
// beforehand. Any null from make_sdk_string is reported as E_OUTOFMEMORY.
HRESULT hand_out_string(const std::string& text, DeckLinkString* out) {
    DeckLinkString copy = make_sdk_string(text);
    if (!copy) return E_OUTOFMEMORY;
    *out = copy;
    return S_OK;
}

}  // namespace detail

// Faults are appended, so an earlier one for the same operation and card takes effect first. Card
// -1 matches calls on every card, and a negative skip counts as 0.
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

// Card -1 selects all records, including those logged for no card. The result is a copy decoded
// under the lock, so later calls do not change it.
std::vector<CallRecord> calls(int card) {
    auto& g = detail::globals();
    std::lock_guard<std::mutex> lock(g.log_mutex);
    const auto& log = g.log;
    std::vector<CallRecord> out;
    for (auto w = log.words.begin(); w != log.words.end();) {
        const auto record_card = static_cast<int>(static_cast<int32_t>(static_cast<uint32_t>(*w & 0xFFFFFFFFu)));
        const auto number = static_cast<size_t>(*w >> 32);
        const auto count = static_cast<size_t>(w[1] & 0xFFFFFFFFu);
        const auto kinds = w + 1;
        const auto values = w + 2 + static_cast<std::ptrdiff_t>(detail::kind_words(count));
        // Moves to the next record before the card filter, so that `continue` cannot stay on the
        // same one; `kinds` and `values` still point into the current record.
        w = values + static_cast<std::ptrdiff_t>(count);
        if (card != -1 && record_card != card) continue;
        CallRecord r{record_card, log.names[number], {}};
        r.args.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            const bool first = i < detail::kKindsInCountWord;
            const uint64_t word =
                first ? kinds[0]
                      : kinds[static_cast<std::ptrdiff_t>(1 + (i - detail::kKindsInCountWord) / detail::kKindsPerWord)];
            const size_t shift = first ? 32 + 2 * i : 2 * ((i - detail::kKindsInCountWord) % detail::kKindsPerWord);
            const auto kind = static_cast<Arg::Kind>((word >> shift) & 3u);
            const uint64_t value = values[static_cast<std::ptrdiff_t>(i)];
            if (kind == Arg::Float) {
                double f = 0.0;
                std::memcpy(&f, &value, sizeof f);
                r.args.emplace_back(f);
            } else if (kind == Arg::Bool) {
                r.args.emplace_back(value != 0);
            } else {
                r.args.emplace_back(static_cast<int64_t>(value));
            }
        }
        out.push_back(std::move(r));
    }
    return out;
}

// Words and record count are reset together, because drop_oldest relies on the count matching the
// words. Operation names and injected faults stay.
void clear_calls() {
    auto& g = detail::globals();
    std::lock_guard<std::mutex> lock(g.log_mutex);
    g.log.words.clear();
    g.log.records = 0;
}

}  // namespace framelane::virtual_driver
