#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs every Debian 12 package that building, running and testing Morvell needs (run as root).
set -eu
PACKAGES="build-essential cmake ninja-build pkg-config ca-certificates
  qt6-base-dev qt6-base-dev-tools libqt6test6 libgl-dev libxkbcommon-dev
  qt6-tools-dev qt6-l10n-tools
  libssl-dev nettle-dev libgtest-dev libcli11-dev nlohmann-json3-dev
  fonts-wqy-microhei xvfb xauth python3 clang libclang-rt-14-dev libutf8proc-dev
  dpkg-dev lintian appstream rhash hashdeep postgresql"
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
# PostgreSQL's first installation makes a cluster and starts its server; the tests run a cluster
# of their own in a temporary folder and need none. A cluster that this installation made (none
# that was there before it) is stopped and dropped again.
clusters() { ls -d /etc/postgresql/*/*/postgresql.conf 2>/dev/null || :; }
if [ -n "$missing" ]; then
  clusters_before=$(clusters)
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  # shellcheck disable=SC2086
  apt-get install -y --no-install-recommends $missing
  for conf in $(clusters); do
    printf '%s\n' "$clusters_before" | grep -qxF "$conf" && continue
    cluster=$(dirname "$conf")
    pg_dropcluster --stop "$(basename "$(dirname "$cluster")")" "$(basename "$cluster")"
  done
fi
