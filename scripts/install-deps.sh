#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs every Debian 12 package that building, running and testing Morvell needs (run as root).
set -eu
PACKAGES="build-essential cmake ninja-build pkg-config ca-certificates
  qt6-base-dev qt6-base-dev-tools libqt6test6 libgl-dev libxkbcommon-dev
  qt6-tools-dev qt6-l10n-tools
  libssl-dev nettle-dev libgtest-dev libcli11-dev nlohmann-json3-dev
  fonts-wqy-microhei xvfb xauth python3 clang libclang-rt-14-dev libutf8proc-dev
  dpkg-dev lintian appstream rhash hashdeep"
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  # shellcheck disable=SC2086
  apt-get install -y --no-install-recommends $missing
fi
