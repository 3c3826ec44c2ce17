// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunRecord.h"

#include <cstring>
#include <stdexcept>

#include "digest/Digest.h"

namespace morvell {

void NameColumn::DropFlagged(const std::vector<char>& drop) {
    std::size_t kept = 0;
    std::size_t write = 0;
    std::size_t begin = 0;
    // Compacts in place: each kept name slides forward over the dropped ones (memmove, as the
    // ranges can overlap) and its end becomes the new write offset. E.g. "ab","c","de" with drop
    // {0,1,0} leave bytes "abde" and ends {2,4}. `drop` needs a flag for every name.
    for (std::size_t i = 0; i < ends_.size(); ++i) {
        const std::size_t end = ends_[i];
        if (!drop[i]) {
            if (write != begin)
                std::memmove(bytes_.data() + write, bytes_.data() + begin, end - begin);
            write += end - begin;
            ends_[kept++] = write;
        }
        begin = end;
    }
    bytes_.resize(write);
    ends_.resize(kept);
}

std::string DigestColumn::operator[](std::size_t i) const {
    std::string text;
    TextInto(i, text);
    return text;
}

void DigestColumn::TextInto(std::size_t i, std::string& text) const {
    text.clear();
    // An entry without a digest gives the empty text.
    if (flags_[i] == kNone) return;
    AppendHexDigits(Bytes(i), text);
    if (flags_[i] == kComposite) text += '*';
}

void DigestColumn::push_back(std::string_view text) {
    // The entry goes in first as none with a zeroed slot, so Store writes in place; if Store
    // throws, resize takes the entry back out before the error goes on.
    flags_.push_back(kNone);
    bytes_.append(width_, '\0');
    try {
        Store(flags_.size() - 1, text);
    } catch (...) {
        resize(flags_.size() - 1);
        throw;
    }
}

void DigestColumn::PushBytes(std::string_view bytes, bool composite) {
    if (bytes.empty()) throw std::invalid_argument("a digest of no bytes");
    // For the first digest, earlier entries, all none, get zero bytes: after three such entries a
    // 32-byte digest lands behind 96 zeros.
    if (width_ == 0) {
        // The first digest of the column: every entry so far had none.
        width_ = bytes.size();
        // The new entry is not flagged yet, hence the +1; Store below counts it already.
        bytes_.reserve(std::max(room_, flags_.size() + 1) * width_);
        bytes_.assign(flags_.size() * width_, '\0');
    }
    if (bytes.size() != width_)
        throw std::invalid_argument("a digest of another width than the run's");
    bytes_.append(bytes);
    flags_.push_back(composite ? kComposite : kPlain);
}

void DigestColumn::Store(std::size_t i, std::string_view text) {
    if (text.empty()) {
        flags_[i] = kNone;
        return;
    }
    // A trailing "*" marks a composite digest; the rest must be whole hex bytes, e.g. "AB12*"
    // gives two bytes, composite.
    const bool composite = text.back() == '*';
    if (composite) text.remove_suffix(1);
    if (text.empty() || text.size() % 2 != 0)
        throw std::invalid_argument("a digest text of no whole bytes");
    if (width_ == 0) {
        // The first digest of the column: every entry so far had none.
        width_ = text.size() / 2;
        bytes_.reserve(std::max(room_, flags_.size()) * width_);
        bytes_.assign(flags_.size() * width_, '\0');
    }
    if (text.size() != width_ * 2)
        throw std::invalid_argument("a digest of another width than the run's");
    // The slot push_back or resize set aside for entry i, width_ bytes in.
    char* out = bytes_.data() + i * width_;
    int bad = 0;
    for (std::size_t b = 0; b < width_; ++b) {
        const int high = HexValue(text[2 * b]);
        const int low = HexValue(text[2 * b + 1]);
        bad |= high | low;  // negative once any digit is none
        out[b] = static_cast<char>(high << 4 | (low & 0x0F));
    }
    // The slot holds bytes from the bad text, but the entry is marked none before the error goes
    // on.
    if (bad < 0) {
        flags_[i] = kNone;
        throw std::invalid_argument("a digest text that is no hex");
    }
    flags_[i] = composite ? kComposite : kPlain;
}

void DigestColumn::DropFlagged(const std::vector<char>& drop) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < flags_.size(); ++i) {
        if (drop[i]) continue;
        // Moves the entry only once something before it was dropped.
        if (kept != i) {
            flags_[kept] = flags_[i];
            std::memcpy(bytes_.data() + kept * width_, bytes_.data() + i * width_, width_);
        }
        ++kept;
    }
    resize(kept);
}

std::vector<std::string> DigestColumn::Strings() const {
    std::vector<std::string> texts;
    texts.reserve(size());
    for (std::size_t i = 0; i < size(); ++i) texts.push_back((*this)[i]);
    return texts;
}

void StampColumn::DropFlagged(const std::vector<char>& drop) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < size(); ++i) {
        if (drop[i]) continue;
        // Only the form the column is in holds entries, so only it is moved.
        if (whole_)
            stamps_[kept] = stamps_[i];
        else
            sizes_[kept] = sizes_[i];
        ++kept;
    }
    resize(kept);
}

std::vector<FileStamp> StampColumn::Stamps() const {
    std::vector<FileStamp> stamps;
    stamps.reserve(size());
    for (std::size_t i = 0; i < size(); ++i) stamps.push_back((*this)[i]);
    return stamps;
}

void StampColumn::MakeWhole() {
    // The sizes are read as size-only stamps before whole_ switches, so the earlier entries keep
    // their sizes; the swap gives sizes_' memory back.
    const std::vector<FileStamp> stamps = Stamps();
    stamps_.assign(stamps.begin(), stamps.end());
    BlockVector<std::int64_t>().swap(sizes_);
    whole_ = true;
}

}  // namespace morvell
