// SPDX-License-Identifier: GPL-3.0-or-later
#include "DigestTestHelpers.h"

#include <gtest/gtest.h>
#include <nettle/md2.h>
#include <nettle/md4.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>

#include "Unprivileged.h"
#include "digest/ConsoleRunner.h"
#include "digest/Digest.h"

namespace morvell::test {

namespace {

// Every test starts and ends with no helper folder set, whatever the test before it set: a test
// that needs the helper says so, and a failing check cannot leave its choice to the next test.
class HelperFolderReset : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { SetHelperDirectory({}); }
    void OnTestEnd(const ::testing::TestInfo&) override { SetHelperDirectory({}); }
};

// Initialising this namespace-scope constant registers the listener during static initialisation,
// before any test runs. Google Test takes ownership of a listener once it is appended.
[[maybe_unused]] const bool kHelperFolderResetInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new HelperFolderReset);
    return true;
}();

}  // namespace

// Resolves the running test binary's own path through /proc/self/exe and gives it to
// FindHelperDirectory. read_symlink throws if the link cannot be read.
void UseBuiltHelpers() {
    SetHelperDirectory(FindHelperDirectory(std::filesystem::read_symlink("/proc/self/exe")));
}

// MD2 and MD4 go through nettle and the others through OpenSSL's one-shot EVP_Digest. The 64-byte
// buffer holds the largest output, SHA512's 64 bytes.
std::string ReferenceDigest(std::string_view data, DigestAlgorithm algorithm) {
    std::array<unsigned char, 64> out{};
    std::size_t length = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    if (algorithm == kMd2) {
        md2_ctx ctx;
        md2_init(&ctx);
        md2_update(&ctx, data.size(), bytes);
        md2_digest(&ctx, MD2_DIGEST_SIZE, out.data());
        length = MD2_DIGEST_SIZE;
    } else if (algorithm == kMd4) {
        md4_ctx ctx;
        md4_init(&ctx);
        md4_update(&ctx, data.size(), bytes);
        md4_digest(&ctx, MD4_DIGEST_SIZE, out.data());
        length = MD4_DIGEST_SIZE;
    } else {
        const EVP_MD* md = algorithm == kMd5      ? EVP_md5()
                           : algorithm == kSha1   ? EVP_sha1()
                           : algorithm == kSha256 ? EVP_sha256()
                           : algorithm == kSha384 ? EVP_sha384()
                           : algorithm == kSha512 ? EVP_sha512()
                                                  : nullptr;
        // A value with no reference throws instead of returning text, so it can never match the
        // engine's empty result by accident.
        if (!md) throw std::invalid_argument("no reference for this algorithm");
        unsigned int written = 0;
        if (EVP_Digest(bytes, data.size(), out.data(), &written, md, nullptr) != 1)
            throw std::runtime_error("EVP_Digest failed");
        // OpenSSL reports the size it wrote, for example 48 for SHA384, and only that many bytes
        // are turned into text.
        length = written;
    }
    // High nibble first, then low, in upper case, the same form as the engine's text: 0xF0 gives
    // "F0".
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        text += kDigits[out[i] >> 4];
        text += kDigits[out[i] & 15];
    }
    return text;
}

// The same size and seed give the same bytes on every run. Only the low 8 bits of each 32-bit draw
// are kept.
std::string PatternBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

namespace {

// The runner's helper folder copied where the unprivileged user can run its tools (the build's
// own folder may be closed to that user); the folder itself when no one drops privileges.
std::string ReachableHelpers(std::optional<ReachableCopies>& copies) {
    // Not root, no folder set, or not a folder: the path comes back unchanged. The error_code
    // keeps is_directory from throwing.
    const std::string& helpers = HelperDirectory();
    std::error_code error;
    if (::geteuid() != 0 || helpers.empty() || !std::filesystem::is_directory(helpers, error))
        return helpers;
    // The copies object lives in the caller's optional, so its lifetime is the caller's scope.
    copies.emplace();
    return copies->Add(helpers, "libexec/morvell");
}

}  // namespace

// The reachable folder is prepared before the fork, so the parent holds the copies while the child
// runs.
bool HoldsWithoutPrivilege(const std::function<bool()>& check) {
    std::optional<ReachableCopies> copies;
    const std::string helpers = ReachableHelpers(copies);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Exit code 3 marks a failed drop to nobody, apart from a check that returned false (1).
        // _exit skips the parent's atexit handlers and the test framework's teardown in the child.
        if (!BecomeNobody()) ::_exit(3);
        SetHelperDirectory(helpers);
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    // A failed fork or wait, a crash, or any nonzero exit all count as the check not holding.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Builds the same folder the child would use and asks whether nobody can run certutil from it.
std::string WhyToolCannotRunWithoutPrivilege() {
    std::optional<ReachableCopies> copies;
    return WhyNobodyCannotRun(ReachableHelpers(copies) + "/certutil");
}

// The old folder is saved before the change. If entering the new folder throws, the constructor
// never completes and no restore runs.
WorkingFolder::WorkingFolder(const std::string& folder)
    : previous_(std::filesystem::current_path().string()) {
    std::filesystem::current_path(folder);
}

WorkingFolder::~WorkingFolder() {
    // The error_code overload keeps the destructor from throwing when the old folder is gone.
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
}

// The old value is copied at once, because setenv may invalidate the pointer getenv returned. had_
// tells the destructor to restore the value or remove the variable.
ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) {
        had_ = true;
        previous_ = old;
    }
    ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (had_)
        ::setenv(name_.c_str(), previous_.c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

}  // namespace morvell::test
