// SPDX-License-Identifier: GPL-3.0-or-later
// The shell quoting of paths: names of any bytes (a file name holds no zero byte) passed through
// /bin/sh -c inside their quoting arrive each as one argument, byte for byte. The input's zero
// bytes separate the names, so that one shell checks several.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "digest/ConsoleRunner.h"

using namespace morvell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> names(1);
    for (std::size_t i = 0; i < size && names.size() <= 16; ++i) {
        if (data[i] == 0)
            names.emplace_back();
        else
            names.back() += static_cast<char>(data[i]);
    }

    // printf takes its format from the first word, so no name is interpreted by it; each name
    // ends with a mark, and the last word shows that nothing after them was lost.
    std::string command = "printf '%s|'";
    std::string expected;
    for (const std::string& name : names) {
        command += " " + ShellQuote(name);
        expected += name + "|";
    }
    // The external tool's command line keeps a name as its one path argument, too ("./" before
    // a leading "-").
    const std::string prefix = "certutil -hashfile ";
    const std::string external = ExternalCommandText(names[0], "MD5");
    FUZZ_CHECK(external.rfind(prefix, 0) == 0 && external.ends_with(" MD5"));
    command += " " + external.substr(prefix.size(), external.size() - prefix.size() - 4) + " end";
    expected += (!names[0].empty() && names[0][0] == '-' ? "./" : "") + names[0] + "|end|";

    const Outcome<std::string> printed = RunConsoleCommand(command);
    FUZZ_CHECK(printed && *printed == expected);
    return 0;
}
