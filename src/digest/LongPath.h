// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/stat.h>

#include <string>

#include "digest/Outcome.h"
#include "digest/UniqueFd.h"

namespace morvell {

// open(2) for a path of any length: a path too long for one call (PATH_MAX) is opened folder by
// folder in pieces that fit, so deep trees stay readable. `flags` apply to the last component as
// with open; every folder on the way is followed as path resolution would.
Outcome<UniqueFd> OpenPath(const std::string& path, int flags);

// stat(2) for a path of any length: what the path names, links at its end followed.
Outcome<struct stat> StatPath(const std::string& path);

}  // namespace morvell
