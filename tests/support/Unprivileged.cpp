// SPDX-License-Identifier: GPL-3.0-or-later
#include "Unprivileged.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace morvell::test {

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// Opens the copy to every user: folders searchable, files readable (a program nobody may not
// read would also be started without its /proc entries open to its own children).
void OpenToAll(const fs::path& path) {
    const fs::perms owner = fs::status(path).permissions();
    const bool runnable =
        fs::is_directory(path) || (owner & fs::perms::owner_exec) != fs::perms::none;
    fs::permissions(path, runnable ? fs::perms(0755) : fs::perms(0644));
}

}  // namespace

bool BecomeNobody() {
    if (::geteuid() != 0) return true;
    return ::setgroups(0, nullptr) == 0 && ::setresgid(kNogroup, kNogroup, kNogroup) == 0 &&
           ::setresuid(kNobody, kNobody, kNobody) == 0;
}

std::string WhyNobodyCannotRun(const std::string& path) {
    if (::geteuid() != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!BecomeNobody()) ::_exit(255);
        // A file system mounted without programs refuses X_OK too.
        ::_exit(::access(path.c_str(), X_OK) == 0 ? 0 : errno);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return "cannot start a process as nobody";
    const int error = WEXITSTATUS(status);
    if (error == 0) return {};
    if (error == 255) return "cannot become nobody";
    return "nobody cannot run " + path + ": " + std::strerror(error);
}

ReachableCopies::ReachableCopies() {
    // Not the temporary folder of TMPDIR: that may be private too.
    std::string pattern = "/tmp/morvell-programs-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    fs::permissions(root_, fs::perms(0755));
}

ReachableCopies::~ReachableCopies() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

std::string ReachableCopies::Add(const std::string& from, const std::string& as) {
    const fs::path to = fs::path(root_) / as;
    fs::create_directories(to.parent_path());
    for (fs::path folder = to.parent_path(); folder != fs::path(root_);
         folder = folder.parent_path())
        OpenToAll(folder);
    fs::copy(from, to, fs::copy_options::recursive);
    OpenToAll(to);
    if (fs::is_directory(to))
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(to))
            OpenToAll(entry.path());
    return to.string();
}

}  // namespace morvell::test
