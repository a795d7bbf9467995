// The module's iterator entry point, routed to the driver in use: here always the virtual cards.
#include "sdk/DeckLinkAPI.h"
#include "virtual/virtual_driver.h"

extern "C" IDeckLinkIterator* CreateDeckLinkIteratorInstance(void) { return framelane_virtual::create_iterator(); }
