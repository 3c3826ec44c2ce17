#pragma once

#include <sys/stat.h>

#include <string>

namespace morvell {

// open(2) for a path of any length: a path too long for one call (PATH_MAX) is opened folder by
// folder in pieces that fit, so deep trees stay readable. `flags` apply to the last component as
// with open; every folder on the way is followed as path resolution would. -1 with errno set on
// failure.
int OpenPath(const std::string& path, int flags);

// stat(2) for a path of any length: what the path names, links at its end followed. 0, or -1 with
// errno set.
int StatPath(const std::string& path, struct stat* info);

}  // namespace morvell
