// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/Language.h"

#include <atomic>
#include <vector>

namespace morvell {

namespace {

// Built on first use, so a call made while another file's statics are being initialised still
// finds it. It is atomic, so the window's store and the workers' loads do not race.
std::atomic<TextTranslator>& Translator() {
    static std::atomic<TextTranslator> translator{nullptr};
    return translator;
}

// The language part of a locale name: "zh" of "zh_CN.UTF-8@x".
std::string_view LanguageOf(std::string_view locale) {
    // Without any of the separators, find_first_of gives npos and substr keeps the whole name:
    // "en" stays "en", and "en_US.UTF-8" gives "en".
    const std::size_t end = locale.find_first_of("_.@-");
    return locale.substr(0, end);
}

bool IsCLocale(std::string_view locale) {
    const std::string_view language = LanguageOf(locale);
    // An empty language counts as C, so an unset variable (or a name such as "_x") yields Chinese.
    return language.empty() || language == "C" || language == "POSIX";
}

WindowLanguage LanguageFor(std::string_view locale) {
    return IsCLocale(locale) || LanguageOf(locale) == "zh" ? WindowLanguage::kChinese
                                                           : WindowLanguage::kEnglish;
}

}  // namespace

void SetTextTranslator(TextTranslator translator) {
    // The release pairs with the acquire in Tr, so a thread that sees the pointer also sees
    // everything written before the store.
    Translator().store(translator, std::memory_order_release);
}

std::string Tr(const char* context, const char* source) {
    const TextTranslator translator = Translator().load(std::memory_order_acquire);
    return translator ? translator(context, source) : std::string(source);
}

std::string MessageBoxTitle() {
    return Tr("Window", "提示信息");
}

std::string FillText(std::string_view text, std::initializer_list<std::string_view> arguments) {
    const std::vector<std::string_view> args(arguments);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only one digit is read, so "%10" is %1 followed by "0". With two arguments, "%3" fails
        // the bound check below and is copied unchanged.
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
            const auto number = static_cast<std::size_t>(text[i + 1] - '1');
            if (number < args.size()) {
                out += args[number];
                // Skips the digit so that it is not copied after the argument.
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

LanguageChoice ChooseWindowLanguage(const LanguageEnvironment& environment) {
    // A forced C or POSIX name gives Chinese with an empty locale, like the C locale itself.
    if (!environment.forced.empty())
        return {LanguageFor(environment.forced),
                IsCLocale(environment.forced) ? std::string() : environment.forced};
    // LC_ALL overrides LC_MESSAGES, which overrides LANG. When all three are empty the result is
    // "", which IsCLocale treats as C.
    const std::string& messages = !environment.lcAll.empty()        ? environment.lcAll
                                  : !environment.lcMessages.empty() ? environment.lcMessages
                                                                    : environment.lang;
    // In the C locale the program speaks its own language, whatever LANGUAGE lists.
    if (IsCLocale(messages)) return {WindowLanguage::kChinese, {}};
    std::string_view list = environment.language;
    // Entries in other languages and empty ones (from "::") are skipped. For example,
    // "fr:en_GB:zh" returns English with locale "en_GB".
    while (!list.empty()) {
        const std::size_t colon = list.find(':');
        const std::string_view entry = list.substr(0, colon);
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
        const std::string_view language = LanguageOf(entry);
        if (language == "zh") return {WindowLanguage::kChinese, std::string(entry)};
        if (language == "en") return {WindowLanguage::kEnglish, std::string(entry)};
    }
    // Reached when LANGUAGE is empty or names neither language; the message locale then decides.
    return {LanguageFor(messages), messages};
}

}  // namespace morvell
