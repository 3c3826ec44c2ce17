// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace morvell {

// The window's texts are written in its own language, Chinese, each with a context that groups it
// for translators. The window installs a translator (Qt's translations of the texts, see
// src/app/Language.h); without one every text is the one written. morvell-cli installs none, so
// its CSV keeps the window's Chinese bytes.
//
// Every text goes through Tr with both arguments as literals, which the translation tools collect.
using TextTranslator = std::string (*)(const char* context, const char* source);

// Installs `translator` for every thread (null: the texts as written). Set it before any job runs.
void SetTextTranslator(TextTranslator translator);

// `source` (UTF-8) in the window's language.
std::string Tr(const char* context, const char* source);

// The title of the window's message boxes ("提示信息") in the window's language.
std::string MessageBoxTitle();

// `text` with each %1 ... %9 replaced by the argument of that number, in one pass: an argument is
// never read for markers itself (a path may hold "%2"). A marker without its argument stays.
std::string FillText(std::string_view text, std::initializer_list<std::string_view> arguments);

// The languages the window has texts in.
enum class WindowLanguage { kChinese, kEnglish };

// What the choice of the window's language is made from: the override, the GNU language list and
// the POSIX message locale variables, as the environment gives them (empty when unset).
struct LanguageEnvironment {
    std::string forced;    // MORVELL_LANGUAGE
    std::string language;  // LANGUAGE, a list separated by ':'
    std::string lcAll;     // LC_ALL
    std::string lcMessages;
    std::string lang;  // LANG
};

struct LanguageChoice {
    WindowLanguage language = WindowLanguage::kChinese;
    // The locale name the choice was made by ("zh_TW.UTF-8", "en", ...); empty for the C locale.
    std::string locale;
};

// The window's language: Chinese (its own texts) for a Chinese locale and for the C and POSIX
// locales, English for every other. MORVELL_LANGUAGE, when set, is the locale name to go by. Else
// the message locale (LC_ALL, then LC_MESSAGES, then LANG); while that is not C or POSIX, the
// first entry of LANGUAGE in Chinese or English comes before it, as in other programs.
LanguageChoice ChooseWindowLanguage(const LanguageEnvironment& environment);

}  // namespace morvell
