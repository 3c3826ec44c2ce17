#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package from this build tree and checks what a user would get: lintian finds no
# error, the package holds exactly the programs and their desktop, manual and licence files (nothing
# of the build: no tests, benchmarks, RPATHs or build paths), its dependencies are read from the
# programs plus the window's font, and the unpacked programs run with the package's version.
# Installs nothing: the programs run from an unpacked tree.
#
# package-test.sh CPACK BUILD_DIR SOURCE_DIR VERSION HELPER_BUILD_DIR
set -eu
cpack=$1 build=$2 source=$3 version=$4 helper_build_dir=$5

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
stop() {
    echo "FAIL: $*" >&2
    exit 1
}

for tool in dpkg-deb dpkg-shlibdeps lintian appstreamcli readelf strings gzip python3; do
    command -v "$tool" >/dev/null || stop "$tool is missing: run scripts/install-deps.sh"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The package, as the `deb` target builds it.
if ! "$cpack" --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    stop "cpack failed"
fi
arch=$(dpkg --print-architecture)
deb="$work/out/morvell_${version}_${arch}.deb"
[ -f "$deb" ] || stop "no $(basename "$deb"); cpack made: $(ls "$work/out")"

# Lintian: every tag is shown; an error fails.
if ! lintian --fail-on error --display-info "$deb" >"$work/lintian.log" 2>&1; then
    fail "lintian reports errors"
fi
sed 's/^/lintian: /' "$work/lintian.log"
grep -E '^[EW]: .*(copyright|licen[cs]e|dep5)' "$work/lintian.log" &&
    fail "lintian warns about the copyright file or the licence (above)"

# Exactly these files, all root's: anything else came from the build.
cat >"$work/expected" <<'EOF'
./usr/bin/morvell
./usr/bin/morvell-cli
./usr/libexec/morvell/certutil
./usr/share/applications/morvell.desktop
./usr/share/bash-completion/completions/morvell-cli
./usr/share/doc/morvell/changelog.gz
./usr/share/doc/morvell/copyright
./usr/share/fish/vendor_completions.d/morvell-cli.fish
./usr/share/icons/hicolor/scalable/apps/morvell.svg
./usr/share/man/man1/morvell-cli.1.gz
./usr/share/man/man1/morvell.1.gz
./usr/share/metainfo/invalid.morvell.Morvell.metainfo.xml
./usr/share/zsh/vendor-completions/_morvell-cli
EOF
dpkg-deb -c "$deb" >"$work/contents"
awk '$1 !~ /^d/ { print $6 }' "$work/contents" | sort >"$work/files"
diff -u "$work/expected" "$work/files" ||
    fail "the package's files differ from the list (- missing, + extra)"
awk '$2 != "root/root" { print }' "$work/contents" | grep . && fail "files not owned by root"

# Control fields: the project's version, this machine's architecture, run-time dependencies only.
field=$(dpkg-deb -f "$deb" Version)
[ "$field" = "$version" ] || fail "Version is $field, not $version"
field=$(dpkg-deb -f "$deb" Architecture)
[ "$field" = "$arch" ] || fail "Architecture is $field, not $arch"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# The font by hand; the libraries from dpkg-shlibdeps.
for needed in fonts-wqy-microhei libc6 libqt6widgets6 libssl3 libnettle8 libstdc++6; do
    echo "$depends" | tr ',' '\n' | grep -q "^ *$needed\( \|$\)" || fail "Depends lacks $needed"
done
echo "$depends" | grep -E -e '-dev\b|gtest|gmock|cmake|ninja|clang' &&
    fail "Depends names build tools"

dpkg-deb -x "$deb" "$work/root"
root="$work/root"

# The copyright file in Debian's machine-readable form, Morvell under the GPL 3 or later.
copyright="$root/usr/share/doc/morvell/copyright"
head -n 1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
    fail "the copyright file is not in the machine-readable format"
awk '/^Files: \*$/ { files = 1 } files && /^License:/ { print; exit }' "$copyright" |
    grep -q '^License: GPL-3+$' || fail "the copyright file does not give Morvell's licence as GPL-3+"

# Stripped programs with no search path into the build. The only build path left in them is the
# digest library's last-resort helper folder, reached only when nothing is beside the program (under
# /usr, the packaged libexec/morvell always is); any other is a leak. The compiler may store that
# literal in pieces, so a piece is taken for it when it agrees with it past the build folder, or up
# to the end of the printable run.
for program in usr/bin/morvell usr/bin/morvell-cli usr/libexec/morvell/certutil; do
    readelf -d "$root/$program" | grep -E 'RPATH|RUNPATH' &&
        fail "$program has a library search path"
    readelf -S "$root/$program" | grep -q '\.debug_info' && fail "$program is not stripped"
    strings -a "$root/$program" |
        awk -v fallback="$helper_build_dir" -v src="$source" -v bld="$build" '
            function leaks(line, dir,   i, rest, k) {
                while ((i = index(line, dir)) > 0) {
                    rest = substr(line, i)
                    k = 0
                    while (k < length(rest) && substr(rest, k + 1, 1) == substr(fallback, k + 1, 1))
                        k++
                    if (k < length(rest) && k < length(bld) + 2) return 1
                    line = substr(line, i + length(dir))
                }
                return 0
            }
            leaks($0, src) || leaks($0, bld) { print; found = 1 }
            END { exit found }' || fail "$program holds a build path (above)"
done
grep -rlF -e "$source" -e "$build" "$root/usr/share" && fail "files above hold a build path"

# The version the package carries is the one the unpacked program prints.
out=$(env -u MORVELL_HELPER_DIR "$root/usr/bin/morvell-cli" --version) ||
    fail "morvell-cli --version failed"
[ "$out" = "morvell-cli $version" ] ||
    fail "morvell-cli --version prints '$out', not 'morvell-cli $version'"
for page in morvell morvell-cli; do
    gzip -dc "$root/usr/share/man/man1/$page.1.gz" | grep -q "^\.TH .*\"Morvell $version\"" ||
        fail "$page(1) does not carry version $version"
done

# The unpacked morvell-cli finds the packaged helper beside it: a file above the tier limit gets the
# helper's real digest, and without the helper the chunked one (marked with '*').
mkdir -p "$work/orig" "$work/comp"
python3 -c 'import sys; sys.stdout.buffer.write(bytes(i * 7 % 251 for i in range(5000)))' \
    >"$work/orig/big.bin"
cp "$work/orig/big.bin" "$work/comp/copy.bin"
compare() {
    env -u MORVELL_HELPER_DIR MORVELL_TIER_LIMIT=1024 "$root/usr/bin/morvell-cli" -q \
        --format json "$work/orig" "$work/comp" >"$work/result.json" ||
        echo "morvell-cli ended with status $?" >&2
    python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["rows"][0]["digest"])' \
        "$work/result.json" || echo "(no digest in $(cat "$work/result.json"))"
}
expected=$(md5sum "$work/orig/big.bin" | cut -d' ' -f1 | tr a-f A-F)
digest=$(compare)
[ "$digest" = "$expected" ] || fail "digest with the packaged helper is '$digest', not $expected"
if rm "$root/usr/libexec/morvell/certutil"; then
    digest=$(compare)
    [ "$digest" = "$(echo "$digest" | tr -d '*')*" ] ||
        fail "digest without the packaged helper is '$digest', not a chunked one"
else
    fail "no packaged helper to take away"
fi

# The unpacked window starts and keeps running (it is stopped after two seconds).
status=0
env -u MORVELL_HELPER_DIR QT_QPA_PLATFORM=offscreen timeout 2 "$root/usr/bin/morvell" \
    >"$work/window.log" 2>&1 || status=$?
[ "$status" = 124 ] || { cat "$work/window.log" >&2; fail "the window ended with status $status"; }

# AppStream: the metadata and its desktop entry validate (offline), for this version.
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli validate-tree failed"
grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/"*.metainfo.xml ||
    fail "the AppStream release is not $version"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "package $(basename "$deb"): all checks passed"
