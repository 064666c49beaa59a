// The address window's logic: Done, Auto-Find and the choice of several command modules.
#pragma once

#include "core/context.h"
#include "core/models.h"

#include <string_view>

namespace ferrowynd::session {

inline constexpr const char* kDefaultAddress = "GPIB0::9::0";
inline constexpr const char* kFindExpression = "GPIB[0-9]*::?*::?*::INSTR";
// Room the search gives each resource description.
inline constexpr std::size_t kFindDescriptionRoom = 500;

// addrForm and cmdrListForm as models.
struct AddressModel {
    ui::TextModel addrField;      // starts as kDefaultAddress
    ui::ListModel cmdrListbox;    // the choice window's list
    bool choiceShown = false;     // the choice window is up
    ui::Signal choiceChanged;     // choiceShown changed: the windows show or close the choice window
    ui::Signal mainWindowNeeded;  // Done refers to the main window: the windows create it if need be
    AddressModel() { addrField.text = kDefaultAddress; }
    // A newly created address window shows the default again.
    void reset() { addrField.set(kDefaultAddress); }
};

// Done Click: true when the session opened (the address window closes, the main window shows).
bool doneClick(core::Context& ctx, AddressModel& addr);
// autoFind Click.
void autoFindClick(core::Context& ctx, AddressModel& addr);
// cmdrOK Click and a double-click on an entry (which highlights it first).
void choiceOkClick(AddressModel& addr);
// The choice window was closed by the user: it goes together with its list.
void choiceClosed(AddressModel& addr);

// A search result names a command module when its secondary address is 0.
bool isModuleDescription(std::string_view description);

}  // namespace ferrowynd::session
