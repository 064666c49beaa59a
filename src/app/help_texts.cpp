// The fixed help texts of the three steps. The first line of each is indented by 30 blanks.
#include "app/help_texts.h"

#include "core/text_rules.h"

#include <span>

namespace ferrowynd::app {

namespace {

// Spelling and blanks are as the users have always read them.
constexpr std::string_view kStep1Lines[] = {
    "                              Help for STEP1",
    "",
    "First, make sure the mainframe is turned on and the GPIB cable connected.",
    "",
    "Specify the address of the Q6706(05), or let the system auto-find it.",
    "After specifying the address, click on the 'Get Driver Status' button.",
    "",
    "Pay special attention to the 'Driver Status' field in the Listbox.",
    "An entry of 'MISSING!' means that a driver must be downloaded before that",
    "instrument will work.  Another thing to moniter is the 'Revision' field.",
    "The character '*' in front of the revision code (i.e. *A.01.02)",
    "signifies that a more recent version of that driver is available",
    "for downloading.",
    "",
    "For more detailed help on a field, click on the '?' in the title bar",
    "above.  Then click on the field for which you wish help.",
};

// Same layout as step 1: an indented title, a blank line, the text, and the two closing lines
// about the title-bar '?' that all three steps share.
constexpr std::string_view kStep2Lines[] = {
    "                              Help for STEP 2",
    "",
    "This step is not neccessary if all instruments were present in the",
    "mainframe when 'Get Driver Status' was executed.  If, however, the",
    "command module will be used to control more instruments than what was",
    "detected in STEP 1, this step will be useful because for many drivers,",
    "the driver file does not have the same name as the instrument.",
    "",
    "To find a driver filename, scroll around in the Listbox until you find",
    "the desired instrument.  The driver filename will be needed in STEP 3 to",
    "download the driver for that instrument, so it would be advisable to make",
    "sure that the instrument and driver filename are visible in the Listbox",
    "before proceeding to STEP 3.",
    "",
    "For more detailed help on a field, click on the '?' in the title bar",
    "above.  Then click on the field for which you wish help.",
};

// Several lines end in a blank; they reach the help text as they are, since helpText joins lines
// without trimming.
constexpr std::string_view kStep3Lines[] = {
    "                              Help for STEP 3",
    "",
    "The process here should be:  specify driver destination (FLASH ROM",
    "or non-volatile RAM), select which drivers to download, and then ",
    "download the drivers.",
    "",
    "NOTE:  Downloading drivers to either destination will erase any drivers ",
    "already in that location.  If you wish to keep any of the drivers ",
    "currently there, include them in the 'Files to Download' listbox.",
    "",
    "Download Destination -- choices are non-volatile RAM and FLASH ROM.",
    "RAM drivers have precedence, which means if a copy of a driver exists",
    "in RAM,and another copy is in FLASH, the RAM driver will be executed.",
    "FLASH is probably the safest location to put a driver, because RAM ",
    "drivers can be erased by a 'DIAG:BOOT:COLD' command, or eventually",
    "(about 8 years?) when the battery goes low enough.",
    "Selecting Files For Download -- The user must specify the directory",
    "containing the driver files, and highlight which files to download.",
    "The Listbox in STEP 2 could be useful in finding the name of the driver",
    "file that is used with a particular instrument.",
    "",
    "For more detailed help on a field, click on the '?' in the title bar",
    "above.  Then click on the field for which you wish help.",
};

// Each array converts to a span of its own length, so adding a line to a table needs no count
// anywhere. Any step other than 1 to 3 gives an empty span, which makes helpText return an empty
// string.
std::span<const std::string_view> stepLines(int step) {
    switch (step) {
        case 1: return kStep1Lines;
        case 2: return kStep2Lines;
        case 3: return kStep3Lines;
        default: return {};
    }
}

}  // namespace

// An unknown step gives an empty title, matching the empty text helpText gives for it.
std::string_view helpTitle(int step) {
    switch (step) {
        case 1: return "STEP 1 Help";
        case 2: return "STEP 2 Help";
        case 3: return "STEP 3 Help";
        default: return "";
    }
}

// A separator goes before every line but the first, so nothing trails: step 1's 16 lines give 15
// CR LF pairs.
std::string helpText(int step) {
    std::string text;
    bool first = true;
    for (std::string_view line : stepLines(step)) {
        if (!first) text += kCrLf;
        // An empty line adds only its separator, so two CR LF in a row show as a blank line.
        first = false;
        text += line;
    }
    return text;
}

}  // namespace ferrowynd::app
