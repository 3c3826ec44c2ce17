// SPDX-License-Identifier: GPL-3.0-or-later
// certutil -hashfile <path> <ALG>
//
// The external digest tool that Morvell asks for the digest of a large file. It answers in three
// lines ending in CR LF: a header, the lower-case hex digest alone on line 2, and a completion
// line; exit status 0. Any failure prints a message on standard error, no digest, and exits
// non-zero. The file is streamed, so memory stays bounded whatever its size.
//
// The arguments are taken by position only: a path that begins with "-" is still a path, never an
// option (Morvell also writes such a path as "./-...").

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "digest/AsciiText.h"
#include "digest/Digest.h"
#include "digest/FileDigest.h"

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

// The path as shown in a message: control bytes spelled out, so that a file name holding CR LF can
// never make a line of its own, least of all a line 2 that reads like a digest.
std::string Shown(const std::string& path) {
    std::string shown;
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7F) {
            shown += "\\x" + morvell::HexDigestText(std::span(&c, 1));
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "certutil: %s\n", message.c_str());
    return kFailed;
}

int Usage() {
    std::fputs(
        "usage: certutil -hashfile <path> <algorithm>\n"
        "  algorithm: MD5, MD2, MD4, SHA1, SHA256, SHA384 or SHA512\n",
        stderr);
    return kUsage;
}

int HashFile(const std::string& path, const std::string& algorithmWord) {
    const std::optional<morvell::DigestAlgorithm> algorithm =
        morvell::AlgorithmFromItemText(morvell::UpperAscii(algorithmWord));
    if (!algorithm)
        return Fail("unknown algorithm \"" + Shown(algorithmWord) +
                    "\" (use MD5, MD2, MD4, SHA1, SHA256, SHA384 or SHA512)");

    // Non-blocking: a FIFO must not hold the tool at open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return Fail("cannot open \"" + Shown(path) + "\": " + std::strerror(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return Fail("cannot read \"" + Shown(path) + "\": " + std::strerror(error));
    }
    if (S_ISDIR(info.st_mode)) {
        ::close(fd);
        return Fail("\"" + Shown(path) + "\" is a folder, not a file");
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return Fail("\"" + Shown(path) + "\" is not a regular file");
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    morvell::Digester digester(*algorithm);
    const morvell::Done whole =
        morvell::DigestFromDescriptor(fd, static_cast<std::uint64_t>(info.st_size), digester);
    ::close(fd);
    if (!whole)
        return Fail(
            "cannot read all of \"" + Shown(path) + "\": " +
            (whole.Why().Error() != 0 ? whole.Why().Text() : "it became shorter while read"));
    const std::string text = digester.FinalText();
    if (text.empty()) return Fail("the digest could not be computed");

    const std::string name(morvell::AlgorithmItemText(*algorithm));
    std::printf("%s digest of \"%s\":\r\n%s\r\nhashfile: done.\r\n", name.c_str(),
                Shown(path).c_str(), morvell::LowerAscii(text).c_str());
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) return Fail("cannot write the answer");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Nobody is left to read the answer once the program that asked for it has gone.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc != 4 || std::strcmp(argv[1], "-hashfile") != 0) return Usage();
    return HashFile(argv[2], argv[3]);
}
