// SPDX-License-Identifier: GPL-3.0-or-later
// `cmake --install` into a fresh prefix gives programs that run from there: the installed
// morvell-cli finds the installed external digest tool beside it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>

#include "CliTestSupport.h"
#include "digest/Digest.h"

namespace morvell {
namespace {

using nlohmann::json;

TEST(CliInstall, InstalledProgramsRunFromThePrefix) {
    test::TempTree tree;
    const std::string prefix = tree.Path("prefix");
    auto install = test::RunProgram(MORVELL_CMAKE_COMMAND,
                                    {"--install", MORVELL_BUILD_DIR, "--prefix", prefix});
    ASSERT_EQ(install.status, 0) << install.out << install.err;

    std::vector<std::string> installed{
        "bin/morvell-cli",
        "libexec/morvell/certutil",
        "share/applications/morvell.desktop",
        "share/icons/hicolor/scalable/apps/morvell.svg",
        "share/man/man1/morvell-cli.1",
        "share/bash-completion/completions/morvell-cli",
        "share/zsh/vendor-completions/_morvell-cli",
        "share/fish/vendor_completions.d/morvell-cli.fish",
    };
    if (MORVELL_APP_BUILT) installed.push_back("bin/morvell");
    for (const std::string& file : installed)
        EXPECT_TRUE(test::PathExists(prefix + "/" + file)) << file;
    const std::string desktop = test::ReadFileBytes(prefix + "/share/applications/morvell.desktop");
    for (const char* line : {"\nName=Morvell\n", "\nExec=morvell\n", "\nIcon=morvell\n"})
        EXPECT_NE(desktop.find(line), std::string::npos) << line;

    // Bash takes the installed completion, and completes an option's values and the options.
    const std::string asked =
        "source '" + prefix + "/share/bash-completion/completions/morvell-cli' && "
        "complete -p morvell-cli && "
        "COMP_WORDS=(morvell-cli --show m); COMP_CWORD=2; _morvell_cli; echo \"${COMPREPLY[*]}\"; "
        "COMP_WORDS=(morvell-cli --for); COMP_CWORD=1; _morvell_cli; echo \"${COMPREPLY[*]}\"";
    const auto bash = test::RunProgram("/bin/bash", {"-c", asked});
    EXPECT_EQ(bash.status, 0) << bash.err;
    EXPECT_EQ(bash.out, "complete -F _morvell_cli morvell-cli\nmissing matched\n--format\n");

    // A file above the (lowered) tier limit goes to the external tool, which gives its real digest.
    std::string bytes;
    for (int i = 0; i < 5000; ++i) bytes += static_cast<char>(i * 7 % 251);
    tree.Make({{"orig/big.bin", bytes}, {"comp/copy.bin", bytes}});
    test::ProgramEnv env;
    env.set = {{"MORVELL_TIER_LIMIT", "1024"}};
    env.unset = {"MORVELL_HELPER_DIR"};
    const std::vector<std::string> args{tree.Path("orig"), tree.Path("comp"), "--format", "json"};
    auto run = test::RunProgram(prefix + "/bin/morvell-cli", args, env);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(json::parse(run.out)["rows"][0]["digest"], DigestBytes(bytes, kMd5));

    // It was the installed tool that answered: without it the digest is the chunked one.
    ASSERT_EQ(::unlink((prefix + "/libexec/morvell/certutil").c_str()), 0);
    run = test::RunProgram(prefix + "/bin/morvell-cli", args, env);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(json::parse(run.out)["rows"][0]["digest"].get<std::string>().back(), '*');
}

}  // namespace
}  // namespace morvell
