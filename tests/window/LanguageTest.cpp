// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>

#include "window/CsvExport.h"
#include "window/Language.h"
#include "window/WindowTexts.h"

namespace morvell {
namespace {

// The cases show the rules: a forced value wins over everything; LANGUAGE's first entry that is
// English or Chinese comes next, unless the locale in effect is C; then LC_ALL, LC_MESSAGES and
// LANG in that order; C, POSIX or nothing gives Chinese; any other language gives English.
TEST(ChooseWindowLanguage, ChineseForChineseAndTheCLocaleEnglishForTheRest) {
    struct Case {
        const char* what;
        LanguageEnvironment environment;  // forced, LANGUAGE, LC_ALL, LC_MESSAGES, LANG
        WindowLanguage expected;
        // The locale the choice carries. It is empty whenever the C or POSIX locale decided the
        // result, and otherwise it is the entry or variable that won.
        const char* locale;
    };
    const WindowLanguage zh = WindowLanguage::kChinese, en = WindowLanguage::kEnglish;
    const Case cases[] = {
        {"nothing set", {}, zh, ""},
        {"C.UTF-8, as the tests run", {"", "", "C.UTF-8", "", ""}, zh, ""},
        {"POSIX", {"", "", "", "", "POSIX"}, zh, ""},
        {"plain C in LANG", {"", "", "", "", "C"}, zh, ""},
        {"en_US in LANG", {"", "", "", "", "en_US.UTF-8"}, en, "en_US.UTF-8"},
        {"German", {"", "", "", "", "de_DE.UTF-8"}, en, "de_DE.UTF-8"},
        {"Chinese, China", {"", "", "", "", "zh_CN.UTF-8"}, zh, "zh_CN.UTF-8"},
        {"Chinese, Taiwan", {"", "", "", "", "zh_TW.UTF-8"}, zh, "zh_TW.UTF-8"},
        {"Chinese with a modifier", {"", "", "", "", "zh_CN@pinyin"}, zh, "zh_CN@pinyin"},
        {"LC_ALL before LANG", {"", "", "en_GB.UTF-8", "", "zh_CN.UTF-8"}, en, "en_GB.UTF-8"},
        {"LC_MESSAGES before LANG", {"", "", "", "zh_HK.UTF-8", "fr_FR.UTF-8"}, zh, "zh_HK.UTF-8"},
        {"LC_ALL C over a Chinese LANG", {"", "", "C.UTF-8", "", "zh_CN.UTF-8"}, zh, ""},
        {"LANGUAGE's first known entry", {"", "fr:zh_TW:en", "", "", "de_DE.UTF-8"}, zh, "zh_TW"},
        {"LANGUAGE English over Chinese", {"", "en_GB:zh", "", "", "zh_CN.UTF-8"}, en, "en_GB"},
        {"LANGUAGE of unknown entries only",
         {"", "fr:de", "", "", "zh_CN.UTF-8"},
         zh,
         "zh_CN.UTF-8"},
        {"LANGUAGE in the C locale", {"", "en", "C.UTF-8", "", ""}, zh, ""},
        {"override English", {"en", "zh", "C.UTF-8", "", "zh_CN.UTF-8"}, en, "en"},
        {"override Chinese", {"zh_TW.UTF-8", "", "en_US.UTF-8", "", ""}, zh, "zh_TW.UTF-8"},
        {"override C", {"C", "", "en_US.UTF-8", "", ""}, zh, ""},
        {"override of another language", {"ja_JP", "", "zh_CN.UTF-8", "", ""}, en, "ja_JP"},
    };
    // Each case's label is streamed on failure, so a broken rule names its case.
    for (const Case& c : cases) {
        const LanguageChoice choice = ChooseWindowLanguage(c.environment);
        EXPECT_EQ(choice.language, c.expected) << c.what;
        EXPECT_EQ(choice.locale, c.locale) << c.what;
    }
}

// A marker %n takes argument n and may repeat or come out of order. A marker with no argument, %0
// and a lone % stay as written, and inserted text is never scanned for markers.
TEST(FillText, EachMarkerOnceAndNoArgumentReadAgain) {
    struct Case {
        const char* text;
        std::initializer_list<std::string_view> arguments;
        const char* expected;
    };
    const Case cases[] = {
        {" 正在比对文件，比对进度%1/%2", {"3", "10"}, " 正在比对文件，比对进度3/10"},
        {"%2 before %1", {"a", "b"}, "b before a"},
        {"%1 and %1", {"x"}, "x and x"},
        // A path holding markers is put in as it is.
        {" 保存失败：%1（%2）", {"%2%1", "/tmp/%1"}, " 保存失败：%2%1（/tmp/%1）"},
        {"missing %3, 100%, %0 and %", {"a"}, "missing %3, 100%, %0 and %"},
        {"%1", {""}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(FillText(c.text, c.arguments), c.expected) << c.text;
}

// The context argument is ignored. Wrapping each source text in brackets shows exactly which texts
// passed through the translator.
std::string Bracketed(const char*, const char* source) {
    std::string text = "[" + std::string(source) + "]";
    return text;
}

// Without a translator every text is the one written, byte for byte; with one, the texts of the
// jobs and the CSV go through it, and the CSV's structure stays.
TEST(Tr, TextsGoThroughTheInstalledTranslator) {
    // The translator is global state, so the test starts from none.
    SetTextTranslator(nullptr);
    EXPECT_EQ(Tr("WindowTexts", " 正在生成原始文件夹文件比对值"), " 正在生成原始文件夹文件比对值");
    EXPECT_EQ(MessageBoxTitle(), "提示信息");
    EXPECT_EQ(CsvFileName("20210905140307"), "20210905140307_输出数据.csv");

    SetTextTranslator(&Bracketed);
    EXPECT_EQ(MessageBoxTitle(), "[提示信息]");
    EXPECT_EQ(CsvFileName("20210905140307"), "[20210905140307_输出数据.csv]");
    // A size of 3 with a limit of 2 is 1.5 units, shown as "1.5".
    EXPECT_EQ(SlowFileStatusText(3, 2), "[ 当前文件计算缓慢 (体积：1.5GB)]");
    // tm_year counts from 1900 and tm_mon from zero, so 121 and 8 give September 2021.
    std::tm t{};
    t.tm_year = 121;
    t.tm_mon = 8;
    t.tm_mday = 5;
    t.tm_hour = 14;
    EXPECT_EQ(DateTimeText(DateTimeForm::kLong, t, false), "[2021年09月05日 14时00分00秒]");
    // The compact form is a bare timestamp and does not go through the translator.
    EXPECT_EQ(DateTimeText(DateTimeForm::kCompact, t, false), "20210905140000");
    // In the CSV only the fixed labels and headers are translated, while the algorithm, paths,
    // cells and time stay as given. The row's two empty trailing cells do not appear.
    const std::string csv = CsvBytes("MD5", "/o", "/c", {{"1", "a", "D", "", ""}}, "T");
    EXPECT_EQ(csv,
              "[注：比对值带有*号，该值仅作为内部比对参考，并非该文件实际值。]\r\n\r\n"
              "[比对方式：]MD5\r\n[原始文件夹路径：]/o\r\n[比对文件夹路径：]/c\r\n\r\n"
              "\"[ 序号]\",\"[ 原始文件名称]\",\"[ 比对值]\",\"[ 发现]\",\"[ 比对文件名称]\"\r\n"
              "\"1\",\"a\",\"D\"\r\n\r\n\r\n[保存时间：]T");
    // Clears the translator so that later tests see untranslated texts.
    SetTextTranslator(nullptr);
}

}  // namespace
}  // namespace morvell
