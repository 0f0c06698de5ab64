#pragma once
// The recorder's messages: written in Russian in the code, shown in English
// unless the environment asks for Russian. lupdate collects every
// RecorderMsg::tr() call and every QT_TRANSLATE_NOOP("RecorderMsg", ...) into
// recorder/translations/kova8-record_en.ts.

#include <QtGlobal>

#include <initializer_list>
#include <string>
#include <string_view>

class RecorderMsg {
public:
    // The message in the chosen language, UTF-8; the source text itself when
    // no translation is loaded or the translation lacks it.
    static std::string tr(const char *source);
};

namespace sinks {

// The message with %1, %2, ... replaced by the values as they are: a file name
// keeps its bytes, a value holding "%2" is not replaced again.
std::string Say(const std::string &message, std::initializer_list<std::string_view> values);

// Whether the environment asks for Russian: the first of LC_ALL, LC_MESSAGES
// and LANG that is set and not empty begins with "ru". nullptr: not set.
bool RussianWanted(const char *lcAll, const char *lcMessages, const char *lang);

// The English messages' file: beside the program in a build, in the package's
// data folder when installed; empty when there is none.
std::string EnglishTranslationPath();

// Makes RecorderMsg::tr() translate by the .qm file; false when it cannot be
// read, and the messages stay Russian.
bool LoadTranslation(const std::string &qmFile);

// Russian or English by the environment, as the program starts.
void ChooseLanguageFromEnvironment();

} // namespace sinks
