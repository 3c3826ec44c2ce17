// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "digest/Digest.h"

namespace morvell::test {

// Points the runner at the helper folder of this build (MORVELL_HELPER_DIR, set by CTest, or the
// folder beside the test executable).
void UseBuiltHelpers();

// The digest text of `data`, made straight through the library's one-shot call rather than the
// engine's incremental digester, so the engine is checked against something it did not compute.
std::string ReferenceDigest(std::string_view data, DigestAlgorithm algorithm);

// Bytes that differ from block to block (no repeating pattern to hide a misplaced block).
std::string PatternBytes(std::size_t size, std::uint32_t seed = 1);

// Runs `check` in a child process that file permissions bind (as root it drops to nobody, and the
// runner's helper tools are copies that nobody can run); whether it held.
bool HoldsWithoutPrivilege(const std::function<bool()>& check);
// Why the external tool cannot run in such a child, or the empty text when it can.
std::string WhyToolCannotRunWithoutPrivilege();

// Changes the working folder for one scope.
class WorkingFolder {
  public:
    explicit WorkingFolder(const std::string& folder);
    ~WorkingFolder();
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

  private:
    std::string previous_;
};

// Sets an environment variable for one scope.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    bool had_ = false;
    std::string previous_;
};

}  // namespace morvell::test
