// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace morvell::test {

// Makes the calling process (a child forked for it) the unprivileged user "nobody", group
// "nogroup", with no other groups, when it runs as root, so that file permissions bind it. False
// when that fails; true at once when not root.
bool BecomeNobody();

// Why the unprivileged user cannot run the program at `path` (a folder on the way it may not
// enter, a file system that runs no programs), or the empty text when it can or when no one drops
// privileges (the tests do not run as root).
std::string WhyNobodyCannotRun(const std::string& path);

// Copies of this build's programs for the unprivileged user to run, in a fresh folder under /tmp
// that every user can enter: the checkout may lie in a folder closed to that user (a clone in
// root's home). The folder goes with everything in it when this does.
class ReachableCopies {
  public:
    ReachableCopies();
    ~ReachableCopies();
    ReachableCopies(const ReachableCopies&) = delete;
    ReachableCopies& operator=(const ReachableCopies&) = delete;

    // Copies the file or folder (with everything in it) at `from` to Root() + "/" + `as`, made
    // readable by all and runnable by all where its owner could run it; the copy's path.
    std::string Add(const std::string& from, const std::string& as);
    const std::string& Root() const { return root_; }

  private:
    std::string root_;
};

}  // namespace morvell::test
