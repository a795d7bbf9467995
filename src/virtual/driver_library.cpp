// The virtual cards as a stand-alone libDeckLinkAPI.so: the vendor driver's
// entry points, so that the module loads it exactly as it loads the vendor's
// library, plus the control table the Python control submodule drives it by.
// Only these three symbols leave the library; everything else is hidden.
#include "sdk/DeckLinkAPI.h"
#include "virtual/virtual_control.h"
#include "virtual/virtual_driver.h"

#define FRAMELANE_DRIVER_EXPORT extern "C" __attribute__((visibility("default")))

FRAMELANE_DRIVER_EXPORT IDeckLinkIterator* CreateDeckLinkIteratorInstance_0004(void) {
    return framelane::virtual_driver::create_iterator();
}

FRAMELANE_DRIVER_EXPORT IDeckLinkAPIInformation* CreateDeckLinkAPIInformationInstance_0001(void) {
    return framelane::virtual_driver::create_api_information();
}

FRAMELANE_DRIVER_EXPORT const framelane::virtual_driver::Control* FramelaneVirtualControl_0001(void) {
    return &framelane::virtual_driver::control_table();
}
