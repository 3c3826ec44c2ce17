#include "digest/Digest.h"

#include <nettle/md2.h>
#include <nettle/md4.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <variant>

namespace morvell {

namespace {

struct AlgorithmInfo {
    std::string_view itemText;
    const char* evpName;  // null: served by Nettle
    std::size_t digestBytes;
};

// Indexed by DigestAlgorithm; entry 0 is unused (0 is read as MD5 by the digest calls).
constexpr std::array<AlgorithmInfo, kAlgorithmCount + 1> kAlgorithms{{
    {"", nullptr, 0},
    {"MD5", "MD5", 16},
    {"MD2", nullptr, MD2_DIGEST_SIZE},
    {"MD4", nullptr, MD4_DIGEST_SIZE},
    {"SHA1", "SHA1", 20},
    {"SHA256", "SHA256", 32},
    {"SHA384", "SHA384", 48},
    {"SHA512", "SHA512", 64},
}};

// Fetched once per algorithm: an implicit fetch on every file would look the provider up again for
// each of many small files.
const EVP_MD* FetchedMd(int algorithm) {
    static const std::array<EVP_MD*, kAlgorithmCount + 1> mds = [] {
        std::array<EVP_MD*, kAlgorithmCount + 1> fetched{};
        for (std::size_t i = 1; i < kAlgorithms.size(); ++i) {
            if (kAlgorithms[i].evpName)
                fetched[i] = EVP_MD_fetch(nullptr, kAlgorithms[i].evpName, nullptr);
        }
        return fetched;
    }();
    return mds[static_cast<std::size_t>(algorithm)];
}

struct CtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

struct EvpState {
    std::unique_ptr<EVP_MD_CTX, CtxFree> ctx;
    std::size_t digestBytes = 0;
};

}  // namespace

std::string_view AlgorithmItemText(int algorithm) {
    if (algorithm < 1 || algorithm > kAlgorithmCount) return {};
    return kAlgorithms[static_cast<std::size_t>(algorithm)].itemText;
}

int AlgorithmFromItemText(std::string_view name) {
    for (int algorithm = 1; algorithm <= kAlgorithmCount; ++algorithm)
        if (!name.empty() && kAlgorithms[static_cast<std::size_t>(algorithm)].itemText == name)
            return algorithm;
    return 0;
}

std::size_t DigestTextLength(int algorithm) {
    if (algorithm < 1 || algorithm > kAlgorithmCount) return 0;
    return kAlgorithms[static_cast<std::size_t>(algorithm)].digestBytes * 2;
}

std::string HexDigestText(std::span<const unsigned char> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0F]);
    }
    return text;
}

struct Digester::Impl {
    // monostate: unknown algorithm, library failure, or already finished.
    std::variant<std::monostate, EvpState, md2_ctx, md4_ctx> state;
};

Digester::Digester(int algorithm) : impl_(std::make_unique<Impl>()) {
    if (algorithm < 0 || algorithm > kAlgorithmCount) return;
    if (algorithm == 0) algorithm = kMd5;
    const AlgorithmInfo& info = kAlgorithms[static_cast<std::size_t>(algorithm)];
    if (algorithm == kMd2) {
        md2_init(&impl_->state.emplace<md2_ctx>());
    } else if (algorithm == kMd4) {
        md4_init(&impl_->state.emplace<md4_ctx>());
    } else {
        const EVP_MD* md = FetchedMd(algorithm);
        if (!md) return;
        std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
        if (!ctx || EVP_DigestInit_ex2(ctx.get(), md, nullptr) != 1) return;
        impl_->state = EvpState{std::move(ctx), info.digestBytes};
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

std::string DigestBytes(std::span<const unsigned char> data, int algorithm) {
    Digester digester(algorithm);
    digester.Update(data.data(), data.size());
    return digester.FinalText();
}

}  // namespace morvell
