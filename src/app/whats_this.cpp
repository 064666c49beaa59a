// The context-help topics of the main window: what each control shows or does.
#include "app/whats_this.h"

namespace ferrowynd::app {

namespace {

// The array is sized by kTopicCount: more initialisers than that fail to compile, fewer leave the
// last entries empty. Entry i holds topic i + 1, in the order the comments number them, so
// reordering entries changes which control shows which text. Each text is a title, "\n\n", then
// the body.
constexpr std::string_view kTopics[kTopicCount] = {
    // 1 InstAddr
    "Command module address\n\n"
    "The VISA address of the command module this program talks to, for example GPIB0::9::0. "
    "It is set in the address window; to change it, press Modify.",
    // 2 modifyAddr
    "Modify\n\n"
    "Opens the address window, where you type another address for the command module or let "
    "Auto-Find search the GPIB buses for it. Press Done there to connect to the new address.",
    // 3 List1
    "Instrument list\n\n"
    "One line per register-based instrument in the mainframe: logical address, instrument name, "
    "driver file name, driver revision, driver status and driver size. 'MISSING!' means the "
    "instrument has no driver yet. A '*' before a revision means a newer revision of that driver "
    "is listed in the cross-reference file. Lines at the end name drivers that are loaded but "
    "serve no instrument present.",
    // 4 DetectDriv
    "Get Driver Status\n\n"
    "Asks the command module which instruments are in the mainframe and which drivers it holds, "
    "then fills the instrument list and the memory usage boxes.",
    // 5 RamUsed
    "RAM usage\n\n"
    "How much of the module's non-volatile RAM for drivers is used, and how much there is. "
    "It is filled in by Get Driver Status.",
    // 6 FlashUsed
    "Flash ROM usage\n\n"
    "How much of the module's Flash ROM for drivers is used, and how much there is. "
    "It is filled in by Get Driver Status.",
    // 7 crossRef
    "Driver cross-reference\n\n"
    "Instrument names with the driver file each one needs, its revision and its size, read from "
    "the file dnames.txt in the program's folder. Use it to find the driver file for an "
    "instrument that is not in the mainframe yet.",
    // 8 Location
    "Download destination\n\n"
    "Where the drivers go: non-volatile RAM, or Flash ROM (Q6706 only). A download erases the "
    "drivers already in that place, so list them again if you want to keep them.",
    // 9 ListFiles
    "Select Files To Download\n\n"
    "Opens a file dialog where you pick one or more driver files (*.du). They are added to the "
    "list of files to download.",
    // 10 downList
    "Files to download\n\n"
    "The driver files that Perform Download sends to the command module, in this order.",
    // 11 clearFile
    "Clear Highlighted File\n\n"
    "Removes the highlighted file from the list of files to download.",
    // 12 clearList
    "Clear All Files\n\n"
    "Empties the list of files to download.",
    // 13 downloadDriver
    "Perform Download\n\n"
    "Checks every listed file, warns about the drivers that will be erased, and then sends the "
    "files to the chosen destination. The module restarts or installs the drivers at the end.",
};

}  // namespace

// Topic numbers start at 1. The range check sends 0, negatives and anything above 13 to an empty
// view instead of past the array; topic 4 reads kTopics[3], the Get Driver Status text.
std::string_view topicText(int topic) {
    if (topic < 1 || topic > kTopicCount) return {};
    return kTopics[topic - 1];
}

}  // namespace ferrowynd::app
