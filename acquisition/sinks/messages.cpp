/*
 * Translates the recorder's messages through one process-wide QTranslator, fills their numbered
 * placeholders, and picks the language from the environment as the program starts.
 * ChooseLanguageFromEnvironment loads the English .qm only when the locale variables do not ask
 * for Russian. tr then looks each source text up in the "RecorderMsg" context and falls back to
 * the source text itself. The translator is set before threads start and is only read after that.
 */
#include "acquisition/sinks/messages.h"
#include "acquisition/firmware.h"

#include <QString>
#include <QTranslator>

#include <cstdlib>
#include <memory>

namespace {

constexpr const char *kContext = "RecorderMsg";
constexpr const char *kEnglishFile = "kova8-record_en.qm";

// Loaded before any thread starts and only read afterwards.
std::unique_ptr<QTranslator> &Translator() {
    static std::unique_ptr<QTranslator> translator;
    return translator;
}

} // namespace

std::string RecorderMsg::tr(const char *source) {
    const std::unique_ptr<QTranslator> &translator = Translator();
    if (translator) {
        const QString text = translator->translate(kContext, source);
        if (!text.isEmpty())
            return text.toStdString();
    }
    return source;
}

namespace sinks {

std::string Say(const std::string &message, std::initializer_list<std::string_view> values) {
    std::string text;
    text.reserve(message.size());
    for (std::size_t i = 0; i < message.size(); ++i) {
        const char next = i + 1 < message.size() ? message[i + 1] : '\0';
        // When next is below '1' the difference is negative and casts to a huge value, but the
        // test on next below keeps it from being used.
        const auto k = static_cast<std::size_t>(next - '1');
        // "%1 и %2" with {"a", "b"} gives "a и b". "%3" with two values is copied as it is, and a
        // value is appended without being scanned again.
        if (message[i] == '%' && next >= '1' && next <= '9' && k < values.size()) {
            text += values.begin()[k];
            ++i;
        } else {
            text += message[i];
        }
    }
    return text;
}

bool RussianWanted(const char *lcAll, const char *lcMessages, const char *lang) {
    // The first variable that is set decides. LC_ALL=C with LANG=ru_RU gives false.
    for (const char *value : {lcAll, lcMessages, lang}) {
        if (value && *value)
            return std::string_view(value).substr(0, 2) == "ru";
    }
    return false;
}

std::string EnglishTranslationPath() {
    return acquisition::ShippedFilePath(kEnglishFile, "translations");
}

bool LoadTranslation(const std::string &qmFile) {
    auto translator = std::make_unique<QTranslator>();
    // The global translator is replaced only after a successful load, so a failed load keeps
    // whatever was loaded before.
    if (qmFile.empty() || !translator->load(QString::fromLocal8Bit(qmFile.c_str())))
        return false;
    Translator() = std::move(translator);
    return true;
}

void ChooseLanguageFromEnvironment() {
    // The source texts are Russian, so Russian needs no file.
    if (!RussianWanted(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG")))
        LoadTranslation(EnglishTranslationPath());
}

} // namespace sinks
