// Python registration of the discovery functions: get_device_capabilities,
// and driver_info / get_device_details for listings.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "devices/card_walk.h"
#include "devices/driver_choice.h"
#include "module/bindings.h"
#include "module/device_messages.h"

namespace framelane::bind {

// Turns the results of the device queries into plain Python values. The capabilities query is
// bound directly, so pybind11 converts its result, while the other two functions build their dicts
// key by key in lambdas. In those dicts a value that is absent becomes None and its key stays
// present.
void register_get_device_capabilities(py::module_& m) {
    m.def("get_device_capabilities", &DeckLink::query_device_capabilities,
          "Get device capabilities (name and supported input/output)", py::arg("device_index") = 0,
          WithDeviceMessages());
}

namespace {

// An empty string means "no value" here and becomes None, so Python callers can test with `is
// None`. Other text must be valid UTF-8, because py::str raises if it cannot decode it.
py::object text_or_none(const std::string& text) {
    if (text.empty()) return py::none();
    return py::str(text);
}

}  // namespace

void register_driver_queries(py::module_& m) {
    m.def(
        "driver_info",
        [] {
            const DeckLink::DriverChoice& choice = DeckLink::driver_choice();
            py::dict d;
            d["driver"] = text_or_none(choice.driver);
            d["library"] = text_or_none(choice.library);
            // The choice's own reason wins; why_no_cards() is called only when that is empty. If
            // both are empty, the key holds None.
            d["version"] = text_or_none(choice.version);
            // A driver in use that gives no cards says why not.
            d["reason"] = text_or_none(choice.reason.empty() ? DeckLink::why_no_cards() : choice.reason);
            return d;
        },
        "Which driver serves the cards: {'driver': 'vendor' or 'virtual', 'library': path or None, "
        "'version': text or None, 'reason': why the vendor driver is not in use, or None}.",
        WithDeviceMessages());
    m.def(
        "get_device_details",
        [](int32_t device_index) -> py::object {
            const std::optional<DeckLink::DeviceDetails> found = DeckLink::query_device_details(device_index);
            // An index without a card is an ordinary result, not an exception. The explicit
            // py::object return type lets the lambda return either None or a dict.
            if (!found) return py::none();
            const DeckLink::DeviceDetails& c = *found;
            py::dict d;
            d["index"] = c.index;
            d["display_name"] = c.display_name;
            d["model_name"] = c.model_name;
            d["input_connections"] = c.input_connections;
            d["output_connections"] = c.output_connections;
            // The condition tests whether the optional holds a value, not the value itself: a
            // stored false gives False, and only an empty optional gives None. The py::object
            // wrapper gives both arms of the conditional a common type.
            d["supports_format_detection"] =
                c.supports_format_detection ? py::object(py::bool_(*c.supports_format_detection)) : py::none();
            d["supports_hdr_metadata"] =
                c.supports_hdr_metadata ? py::object(py::bool_(*c.supports_hdr_metadata)) : py::none();
            d["duplex"] = c.duplex ? py::object(py::str(*c.duplex)) : py::none();
            return std::move(d);
        },
        py::arg("device_index") = 0,
        "A card's names, connections and features (and its duplex mode in the active profile: 'full', 'half', "
        "'simplex', 'inactive' or None) as a dict, or None when there is no card at that index.",
        WithDeviceMessages());
}

}  // namespace framelane::bind
