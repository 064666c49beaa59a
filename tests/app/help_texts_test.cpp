// The step help texts and the context-help topics.
#include "app/help_texts.h"
#include "app/whats_this.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrowynd::app {
namespace {

std::vector<std::string> splitCrLf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return lines;
        start = end + 2;
    }
}

struct HelpCase {
    int step;
    const char* title;
    const char* heading;
    std::size_t lines;
    std::vector<std::size_t> endingInBlank;  // line numbers from 1
};

class StepHelp : public ::testing::TestWithParam<HelpCase> {};

TEST_P(StepHelp, TitleHeadingLinesAndBlanks) {
    const HelpCase& c = GetParam();
    EXPECT_EQ(helpTitle(c.step), c.title);
    const std::string text = helpText(c.step);
    EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1) << "every line feed follows a carriage return";
    ASSERT_FALSE(text.ends_with("\r\n"));
    const auto lines = splitCrLf(text);
    ASSERT_EQ(lines.size(), c.lines);
    EXPECT_EQ(lines[0], std::string(30, ' ') + c.heading);
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines.back(), "above.  Then click on the field for which you wish help.");
    std::vector<std::size_t> blankEnds;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (!lines[i].empty() && lines[i].back() == ' ') blankEnds.push_back(i + 1);
    EXPECT_EQ(blankEnds, c.endingInBlank);
}

INSTANTIATE_TEST_SUITE_P(Steps, StepHelp,
                         ::testing::Values(HelpCase{1, "STEP 1 Help", "Help for STEP1", 16, {}},
                                           HelpCase{2, "STEP 2 Help", "Help for STEP 2", 16, {}},
                                           HelpCase{3, "STEP 3 Help", "Help for STEP 3", 23, {4, 7, 8, 14}}),
                         [](const auto& info) { return "Step" + std::to_string(info.param.step); });

TEST(StepHelpText, KeepsTheWordingUsersKnow) {
    EXPECT_NE(helpText(1).find("\r\ninstrument will work.  Another thing to moniter is the 'Revision' field.\r\n"),
              std::string::npos);
    EXPECT_NE(helpText(2).find("This step is not neccessary if all"), std::string::npos);
    EXPECT_NE(helpText(3).find("\r\nin RAM,and another copy is in FLASH, the RAM driver will be executed.\r\n"),
              std::string::npos);
    EXPECT_EQ(helpText(0), "");
    EXPECT_EQ(helpTitle(4), "");
}

TEST(WhatsThisTopics, ThirteenTopicsEachWithText) {
    for (int topic = 1; topic <= kTopicCount; ++topic) EXPECT_GT(topicText(topic).size(), 20u) << topic;
    EXPECT_TRUE(topicText(0).empty());
    EXPECT_TRUE(topicText(14).empty());
}

}  // namespace
}  // namespace ferrowynd::app
