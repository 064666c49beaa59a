// The step help texts, word for word, and the context-help topics.
#include "app/help_texts.h"
#include "app/whats_this.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrowynd::app {
namespace {

// One step's expected help. Its name becomes the test's suffix, and step is the number passed to
// helpTitle and helpText.
struct HelpCase {
    const char* name;
    int step;
    const char* title;
    std::vector<std::string> lines;  // joined by CR LF, nothing after the last
};

// Thirty blanks that put each step's heading line in from the left.
const std::string kIndent(30, ' ');
// The closing two lines that all three steps share, word for word.
const std::string kHowToAsk[] = {
    "For more detailed help on a field, click on the '?' in the title bar",
    "above.  Then click on the field for which you wish help.",
};

// The spelling ("moniter", "neccessary") and the blanks at line ends are what users have always read.
std::vector<HelpCase> helpCases() {
    // Steps 0 and 4 lie on either side of the three steps. Both expect an empty title and, with no
    // lines, an empty text.
    return {
        {"Step1",
         1,
         "STEP 1 Help",
         {
             kIndent + "Help for STEP1",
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
             kHowToAsk[0],
             kHowToAsk[1],
         }},
        {"Step2",
         2,
         "STEP 2 Help",
         {
             kIndent + "Help for STEP 2",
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
             kHowToAsk[0],
             kHowToAsk[1],
         }},
        {"Step3",
         3,
         "STEP 3 Help",
         {
             kIndent + "Help for STEP 3",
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
             kHowToAsk[0],
             kHowToAsk[1],
         }},
        {"NoStepZero", 0, "", {}},
        {"NoStepFour", 4, "", {}},
    };
}

// Runs once for each HelpCase from helpCases().
class StepHelp : public testing::TestWithParam<HelpCase> {};

// The text is rebuilt by joining the lines with CR LF and nothing after the last. Blank lines give
// empty segments, so a doubled CR LF marks a paragraph break. Trailing blanks such as "and then "
// must match exactly.
TEST_P(StepHelp, TitleAndWholeText) {
    const HelpCase& c = GetParam();
    EXPECT_EQ(helpTitle(c.step), c.title);
    std::string text;
    for (std::size_t i = 0; i < c.lines.size(); ++i) text += (i ? "\r\n" : "") + c.lines[i];
    EXPECT_EQ(helpText(c.step), text);
}

// Each instance is named after HelpCase::name, so a failure names the step, e.g.
// Steps/StepHelp.TitleAndWholeText/Step2.
INSTANTIATE_TEST_SUITE_P(Steps, StepHelp, testing::ValuesIn(helpCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Each topic opens with the name the user sees on (or beside) its control, so a topic shown for the
// wrong control is caught.
struct TopicCase {
    // The topic number passed to topicText.
    int topic;
    // The control's name; it only names the test instance.
    const char* control;
    // The text the topic must open with.
    const char* heading;
};

// Topics 1 through 13, one per control, in order.
constexpr TopicCase kTopics[] = {
    {1, "InstAddr", "Command module address"},
    {2, "modifyAddr", "Modify"},
    {3, "List1", "Instrument list"},
    {4, "DetectDriv", "Get Driver Status"},
    {5, "RamUsed", "RAM usage"},
    {6, "FlashUsed", "Flash ROM usage"},
    {7, "crossRef", "Driver cross-reference"},
    {8, "Location", "Download destination"},
    {9, "ListFiles", "Select Files To Download"},
    {10, "downList", "Files to download"},
    {11, "clearFile", "Clear Highlighted File"},
    {12, "clearList", "Clear All Files"},
    {13, "downloadDriver", "Perform Download"},
};

class WhatsThisTopic : public testing::TestWithParam<TopicCase> {};

// The heading is followed by two LF, a blank line, unlike the CR LF joins of the step help. At
// least 21 more characters must follow, so a topic with a heading and no body fails.
TEST_P(WhatsThisTopic, HeadingNamesItsControlAndABodyFollows) {
    const TopicCase& c = GetParam();
    const std::string text(topicText(c.topic));
    const std::string head = std::string(c.heading) + "\n\n";
    ASSERT_TRUE(text.starts_with(head)) << text;
    EXPECT_GT(text.size(), head.size() + 20) << "a sentence or more on what the control does";
}

// Instances are named after the control, e.g.
// Topics/WhatsThisTopic.HeadingNamesItsControlAndABodyFollows/crossRef.
INSTANTIATE_TEST_SUITE_P(Topics, WhatsThisTopic, testing::ValuesIn(kTopics),
                         [](const auto& info) { return std::string(info.param.control); });

// Exactly 13 topics. The numbers just outside the range, 0 and 14, give empty text.
TEST(WhatsThisTopics, ThirteenAndNoMore) {
    EXPECT_EQ(kTopicCount, 13);
    EXPECT_TRUE(topicText(0).empty());
    EXPECT_TRUE(topicText(14).empty());
}

}  // namespace
}  // namespace ferrowynd::app
