// How the recorder fills its messages' placeholders and picks its language.

#include "acquisition/sinks/messages.h"

#include <gtest/gtest.h>

namespace {

using sinks::RussianWanted;
using sinks::Say;

TEST(RecorderMessagesTest, SayPutsEachValueInItsPlaceOnce) {
    const struct {
        std::string Message;
        std::vector<std::string> Values;
        std::string Said;
    } cases[] = {
        // A translation may order the values its own way.
        {"%2 before %1", {"one", "two"}, "two before one"},
        {"%1 and %1 again", {"x"}, "x and x again"},
        // A value is not read for placeholders: a file may be called "%2".
        {"file %1: %2", {"%2", "error"}, "file %2: error"},
        // A file name keeps its bytes, UTF-8 or not.
        {"«%1»", {"\xff\xfe.csv"}, "«\xff\xfe.csv»"},
        // Placeholders without a value and a lone % stay as written.
        {"%1 of 100% (%3)", {"5"}, "5 of 100% (%3)"},
        {"ends in %", {}, "ends in %"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Message);
        switch (c.Values.size()) {
        case 0:
            EXPECT_EQ(Say(c.Message, {}), c.Said);
            break;
        case 1:
            EXPECT_EQ(Say(c.Message, {c.Values[0]}), c.Said);
            break;
        default:
            EXPECT_EQ(Say(c.Message, {c.Values[0], c.Values[1]}), c.Said);
            break;
        }
    }
}

TEST(RecorderMessagesTest, TheFirstLocaleVariableSetAndNotEmptyDecidesOnRussian) {
    const struct {
        const char *LcAll;
        const char *LcMessages;
        const char *Lang;
        bool Russian;
    } cases[] = {
        {nullptr, nullptr, nullptr, false},
        {nullptr, nullptr, "C", false},
        {nullptr, nullptr, "C.UTF-8", false},
        {nullptr, nullptr, "en_US.UTF-8", false},
        {nullptr, nullptr, "ru_RU.UTF-8", true},
        {nullptr, nullptr, "ru", true},
        {nullptr, nullptr, "ru_UA.KOI8-U", true},
        // A language that merely contains "ru" is not Russian.
        {nullptr, nullptr, "en_RU.UTF-8", false},
        {nullptr, "ru_RU.UTF-8", "en_US.UTF-8", true},
        {nullptr, "en_US.UTF-8", "ru_RU.UTF-8", false},
        {"en_US.UTF-8", "ru_RU.UTF-8", "ru_RU.UTF-8", false},
        {"ru_RU.UTF-8", "en_US.UTF-8", "en_US.UTF-8", true},
        {"C", nullptr, "ru_RU.UTF-8", false},
        // Set but empty counts as not set.
        {"", "", "ru_RU.UTF-8", true},
        {"", "ru_RU.UTF-8", "", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.LcAll ? c.LcAll : "-") + " " +
                     (c.LcMessages ? c.LcMessages : "-") + " " + (c.Lang ? c.Lang : "-"));
        EXPECT_EQ(RussianWanted(c.LcAll, c.LcMessages, c.Lang), c.Russian);
    }
}

TEST(RecorderMessagesTest, WithoutATranslationTheSourceTextIsTheMessage) {
    EXPECT_FALSE(sinks::LoadTranslation("/nonexistent/kova8-record_en.qm"));
    EXPECT_EQ(RecorderMsg::tr("запись прервана до начала"), "запись прервана до начала");
}

} // namespace
