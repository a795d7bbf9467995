// Which driver serves the cards: the vendor's libDeckLinkAPI.so, loaded at run
// time, or the virtual cards built into the module.
//
// The choice is made once per process, at the first card access (the first
// CreateDeckLinkIteratorInstance() call, driver_info(), or the virtual-card
// control functions), from FRAMELANE_DRIVER:
//   auto (or unset, or empty)  the vendor driver when it loads, else the virtual cards
//   vendor                     the vendor driver only; no cards when it does not load
//   virtual                    the virtual cards only
// Anything else gives no cards. A failed `vendor` choice and a bad value each
// write one line to standard error when the choice is made.
//
// The vendor library is the file FRAMELANE_DRIVER_LIBRARY names (a path, taken
// as it is), else libDeckLinkAPI.so by the normal dlopen search, else
// /usr/lib/libDeckLinkAPI.so or /usr/lib64/libDeckLinkAPI.so. A library
// without the SDK 12.0 entry points is not used.
//
// Windows: the driver's classes as registered with COM (CoCreateInstance of
// the iterator and the API information), or, when FRAMELANE_DRIVER_LIBRARY
// names a DLL (a path, taken as it is), that DLL loaded by its path and its
// classes made through its own DllGetClassObject, the registry left out.
#pragma once

#include <string>

namespace framelane::virtual_driver {
struct Control;
}

namespace DeckLink {

struct DriverChoice {
    // "vendor" or "virtual"; empty when FRAMELANE_DRIVER named no driver.
    std::string driver;
    // The loaded library's path; empty when no library is in use.
    std::string library;
    // The driver's version text; empty when unknown.
    std::string version;
    // Why the vendor driver is not in use; empty when it is.
    std::string reason;
    // The control table of the virtual cards in use: those built into the
    // module, or the same driver built as a stand-alone library (framelane's
    // test driver). Null for the vendor's own driver and when there are no cards.
    const framelane::virtual_driver::Control* control = nullptr;
};

// Makes the choice on the first call; thread-safe.
const DriverChoice& driver_choice();

// Why the vendor driver in use gives no cards (its iterator is null or yields
// nothing), asked of the driver now; empty when it gives some, and for every
// other choice. Makes the choice.
std::string why_no_cards();

// The choice if it has been made, else null; never makes it.
const DriverChoice* driver_choice_if_made();

}  // namespace DeckLink
