// SPDX-License-Identifier: GPL-3.0-or-later
#include "digest/Digest.h"

#include <nettle/md2.h>
#include <nettle/md4.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace morvell {

namespace {

// Gives each of the seven algorithms its shown name and digest size, and computes digests with
// them: MD2 and MD4 through Nettle, the other five through an OpenSSL EVP digest fetched once per
// algorithm. A Digester keeps its state in a variant whose monostate stands for an unknown
// algorithm, a library failure or a digest already finished, and every call looks at that first.
// Update feeds bytes in; FinalText turns the result into upper-case hex and drops the state, so
// only its first call gives a digest. BytesOfHex turns hex of either case back into bytes.
struct AlgorithmInfo {
    std::string_view itemText;
    const char* evpName;  // null: served by Nettle
    std::size_t digestBytes;
};

// In item order, as kAllAlgorithms.
constexpr std::array<AlgorithmInfo, kAllAlgorithms.size()> kAlgorithms{{
    {"MD5", "MD5", 16},
    {"MD2", nullptr, MD2_DIGEST_SIZE},
    {"MD4", nullptr, MD4_DIGEST_SIZE},
    {"SHA1", "SHA1", 20},
    {"SHA256", "SHA256", 32},
    {"SHA384", "SHA384", 48},
    {"SHA512", "SHA512", 64},
}};

// Checked at compile time because ItemIndex relies on it: algorithm number n sits at kAlgorithms[n
// - 1], so kSha1 (4) is at index 3.
static_assert(
    [] {
        for (std::size_t i = 0; i < kAllAlgorithms.size(); ++i)
            if (static_cast<std::size_t>(kAllAlgorithms[i]) != i + 1) return false;
        return true;
    }(),
    "each algorithm's number is its item index plus one");

// The algorithm's place in item order; none for a value that is none of the seven.
std::optional<std::size_t> ItemIndex(DigestAlgorithm algorithm) {
    const int number = static_cast<int>(algorithm);
    // An int cast to the enum can hold any value, such as 0 or 8; both are turned away here
    // instead of reading past the table.
    if (number < 1 || number > static_cast<int>(kAlgorithms.size())) return std::nullopt;
    return static_cast<std::size_t>(number - 1);
}

// Fetched once per algorithm: an implicit fetch on every file would look the provider up again for
// each of many small files.
const EVP_MD* FetchedMd(std::size_t item) {
    // Built on the first call, once for the whole process, since a function-local static is
    // initialised only once even when threads race. The Nettle entries stay null, and so does a
    // failed fetch; the constructor treats a null entry as an invalid digester.
    static const std::array<EVP_MD*, kAlgorithms.size()> mds = [] {
        std::array<EVP_MD*, kAlgorithms.size()> fetched{};
        for (std::size_t i = 0; i < kAlgorithms.size(); ++i) {
            if (kAlgorithms[i].evpName)
                fetched[i] = EVP_MD_fetch(nullptr, kAlgorithms[i].evpName, nullptr);
        }
        return fetched;
    }();
    return mds[item];
}

struct CtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

struct EvpState {
    std::unique_ptr<EVP_MD_CTX, CtxFree> ctx;
    // The length FinalText requires from the library before it accepts the output.
    std::size_t digestBytes = 0;
};

}  // namespace

std::string_view AlgorithmItemText(DigestAlgorithm algorithm) {
    const std::optional<std::size_t> item = ItemIndex(algorithm);
    return item ? kAlgorithms[*item].itemText : std::string_view();
}

std::string_view AlgorithmItemText(std::optional<DigestAlgorithm> algorithm) {
    return algorithm ? AlgorithmItemText(*algorithm) : std::string_view();
}

std::optional<DigestAlgorithm> AlgorithmFromItemText(std::string_view name) {
    for (std::size_t i = 0; i < kAlgorithms.size(); ++i)
        if (!name.empty() && kAlgorithms[i].itemText == name) return kAllAlgorithms[i];
    return std::nullopt;
}

std::size_t DigestTextLength(DigestAlgorithm algorithm) {
    const std::optional<std::size_t> item = ItemIndex(algorithm);
    // Two hex characters per byte: SHA256's 32 bytes give 64; an unknown value gives 0.
    return item ? kAlgorithms[*item].digestBytes * 2 : 0;
}

std::string HexDigestText(std::span<const unsigned char> bytes) {
    std::string text;
    AppendHexDigits(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                    text);
    return text;
}

std::optional<std::string> BytesOfHex(std::string_view hex) {
    // An odd length cannot be whole bytes: "ABC" gives none.
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexValue(hex[i]), low = HexValue(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // Each pair makes one byte: "7f" gives 7 * 16 + 15 = 127.
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

struct Digester::Impl {
    // monostate: unknown algorithm, library failure, or already finished.
    std::variant<std::monostate, EvpState, md2_ctx, md4_ctx> state;
};

Digester::Digester(DigestAlgorithm algorithm) : impl_(std::make_unique<Impl>()) {
    const std::optional<std::size_t> item = ItemIndex(algorithm);
    // The state stays monostate, so Valid is false and FinalText gives the empty text.
    if (!item) return;
    if (algorithm == kMd2) {
        md2_init(&impl_->state.emplace<md2_ctx>());
    } else if (algorithm == kMd4) {
        md4_init(&impl_->state.emplace<md4_ctx>());
    } else {
        const EVP_MD* md = FetchedMd(*item);
        // No fetched digest: the digester stays invalid instead of failing later.
        if (!md) return;
        std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
        if (!ctx || EVP_DigestInit_ex2(ctx.get(), md, nullptr) != 1) return;
        // Stored only after the init succeeded, so a context that failed to start never becomes
        // the state.
        impl_->state = EvpState{std::move(ctx), kAlgorithms[*item].digestBytes};
    }
}

Digester::~Digester() = default;
Digester::Digester(Digester&&) noexcept = default;
Digester& Digester::operator=(Digester&&) noexcept = default;

bool Digester::Valid() const {
    return impl_ && !std::holds_alternative<std::monostate>(impl_->state);
}

void Digester::Update(const void* data, std::size_t size) {
    if (!Valid()) return;
    auto* bytes = static_cast<const std::uint8_t*>(data);
    if (auto* evp = std::get_if<EvpState>(&impl_->state)) {
        // A failed update drops the state, so a digest of only part of the data is never returned.
        if (EVP_DigestUpdate(evp->ctx.get(), bytes, size) != 1) impl_->state = std::monostate{};
    } else if (auto* md2 = std::get_if<md2_ctx>(&impl_->state)) {
        md2_update(md2, size, bytes);
    } else if (auto* md4 = std::get_if<md4_ctx>(&impl_->state)) {
        md4_update(md4, size, bytes);
    }
}

std::string Digester::FinalText() {
    if (!Valid()) return {};
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    std::size_t length = 0;
    if (auto* evp = std::get_if<EvpState>(&impl_->state)) {
        unsigned int written = 0;
        // A length other than the algorithm's leaves `length` at 0, and the empty span then gives
        // the empty text.
        if (EVP_DigestFinal_ex(evp->ctx.get(), out.data(), &written) == 1 &&
            written == evp->digestBytes)
            length = written;
    } else if (auto* md2 = std::get_if<md2_ctx>(&impl_->state)) {
        md2_digest(md2, MD2_DIGEST_SIZE, out.data());
        length = MD2_DIGEST_SIZE;
    } else if (auto* md4 = std::get_if<md4_ctx>(&impl_->state)) {
        md4_digest(md4, MD4_DIGEST_SIZE, out.data());
        length = MD4_DIGEST_SIZE;
    }
    // One result per digester: a second call must not pass off a fresh digest of nothing.
    impl_->state = std::monostate{};
    return HexDigestText(std::span(out.data(), length));
}

// For an algorithm outside the seven, Update and FinalText do nothing, and the result is the empty
// text.
std::string DigestBytes(std::span<const unsigned char> data, DigestAlgorithm algorithm) {
    Digester digester(algorithm);
    digester.Update(data.data(), data.size());
    return digester.FinalText();
}

}  // namespace morvell
