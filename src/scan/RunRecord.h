// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "LargeBlocks.h"
#include "digest/FileStamp.h"

namespace morvell {

// The ways a column is filled from a list of entries at once, as tests and benchmarks fill one:
// for any column with clear() and push_back() of `Item`.
template <typename Column, typename Item>
class FilledFromLists {
  public:
    template <typename It>
    void assign(It first, It last) {
        Column& column = static_cast<Column&>(*this);
        column.clear();
        for (; first != last; ++first) column.push_back(*first);
    }
    Column& operator=(std::initializer_list<Item> items) {
        assign(items.begin(), items.end());
        return static_cast<Column&>(*this);
    }
    template <typename T>
    Column& operator=(const std::vector<T>& items) {
        assign(items.begin(), items.end());
        return static_cast<Column&>(*this);
    }
};

// Byte strings packed end to end in one block, each known by where it ends: a run of a million
// files keeps its names in two allocations instead of a million. Read like a vector of
// string_views; a view is good until the column next changes.
class NameColumn : public FilledFromLists<NameColumn, std::string_view> {
  public:
    class Iterator {
      public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;

        Iterator() = default;
        Iterator(const NameColumn* column, std::size_t at) : column_(column), at_(at) {}
        std::string_view operator*() const { return (*column_)[at_]; }
        std::string_view operator[](difference_type n) const {
            return (*column_)[at_ + static_cast<std::size_t>(n)];
        }
        Iterator& operator++() { return ++at_, *this; }
        Iterator operator++(int) { return {column_, at_++}; }
        Iterator& operator--() { return --at_, *this; }
        Iterator operator--(int) { return {column_, at_--}; }
        Iterator& operator+=(difference_type n) {
            return at_ += static_cast<std::size_t>(n), *this;
        }
        Iterator& operator-=(difference_type n) {
            return at_ -= static_cast<std::size_t>(n), *this;
        }
        friend Iterator operator+(Iterator it, difference_type n) { return it += n; }
        friend Iterator operator+(difference_type n, Iterator it) { return it += n; }
        friend Iterator operator-(Iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(Iterator a, Iterator b) {
            return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
        }
        friend bool operator==(Iterator a, Iterator b) { return a.at_ == b.at_; }
        friend auto operator<=>(Iterator a, Iterator b) { return a.at_ <=> b.at_; }

      private:
        const NameColumn* column_ = nullptr;
        std::size_t at_ = 0;
    };

    using FilledFromLists::operator=;
    NameColumn() = default;
    NameColumn(std::initializer_list<std::string_view> names) {
        assign(names.begin(), names.end());
    }

    std::size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    std::string_view operator[](std::size_t i) const {
        const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(bytes_).substr(begin, ends_[i] - begin);
    }
    std::string_view back() const { return (*this)[size() - 1]; }
    // Asks for name `i`'s place (where it begins and ends), then for its bytes once its place has
    // come: taking names out of their order waits on memory at every name unless it is asked for
    // a few names ahead.
    void PrefetchPlace(std::size_t i) const {
        __builtin_prefetch(ends_.data() + (i == 0 ? 0 : i - 1));
    }
    void PrefetchBytes(std::size_t i) const {
        __builtin_prefetch(bytes_.data() + (i == 0 ? 0 : ends_[i - 1]));
    }
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, size()}; }

    void push_back(std::string_view name) {
        bytes_.append(name);
        ends_.push_back(bytes_.size());
    }
    void reserve(std::size_t count, std::size_t bytes = 0) {
        ends_.reserve(count);
        bytes_.reserve(bytes);
    }
    void clear() {
        bytes_.clear();
        ends_.clear();
    }
    // Empties the column and gives its memory back, which clear() keeps for what comes next.
    void Release() {
        BlockBytes().swap(bytes_);
        BlockVector<std::uint64_t>().swap(ends_);
    }
    // Fewer names keep the first `count`; more add empty names.
    void resize(std::size_t count) {
        if (count < size()) {
            bytes_.resize(count == 0 ? 0 : ends_[count - 1]);
            ends_.resize(count);
        } else {
            ends_.resize(count, bytes_.size());
        }
    }
    // Keeps the names whose flag in `drop` is 0, in their order.
    void DropFlagged(const std::vector<char>& drop);
    std::size_t ByteCount() const { return bytes_.size(); }

    std::vector<std::string> Strings() const { return {begin(), end()}; }
    friend bool operator==(const NameColumn& a, const NameColumn& b) {
        return a.ends_ == b.ends_ && a.bytes_ == b.bytes_;
    }
    friend bool operator==(const NameColumn& a, const std::vector<std::string>& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }

  private:
    BlockBytes bytes_;
    BlockVector<std::uint64_t> ends_;
};

// The paths of one folder's files: the folder's text, joined with "/", once, and each file's path
// relative to it, as found on disk. Read as whole paths ([] makes one) or relative ones.
class PathColumn : public FilledFromLists<PathColumn, std::string_view> {
  public:
    using FilledFromLists::operator=;
    PathColumn() = default;
    PathColumn(std::initializer_list<std::string_view> paths) {
        assign(paths.begin(), paths.end());
    }

    // Empties the column for the files of the folder whose joined text is `folder`.
    void SetFolder(std::string_view folder) {
        clear();
        folder_ = folder;
    }
    const std::string& Folder() const { return folder_; }

    std::size_t size() const { return rest_.size(); }
    bool empty() const { return rest_.empty(); }
    // The whole path.
    std::string operator[](std::size_t i) const {
        std::string path = folder_;
        path += rest_[i];
        return path;
    }
    // The path's bytes after the folder's text.
    std::string_view Relative(std::size_t i) const { return rest_[i]; }

    // A whole path, which must begin with the folder's text (any path, in a column of no folder):
    // another is a fault of the caller's and throws std::invalid_argument.
    void push_back(std::string_view path) {
        if (path.substr(0, folder_.size()) != folder_)
            throw std::invalid_argument("a path outside the column's folder");
        rest_.push_back(path.substr(folder_.size()));
    }
    void PushRelative(std::string_view relative) { rest_.push_back(relative); }
    void reserve(std::size_t count, std::size_t relativeBytes = 0) {
        rest_.reserve(count, relativeBytes);
    }
    // Empties the column; the folder stays.
    void clear() { rest_.clear(); }
    void resize(std::size_t count) { rest_.resize(count); }
    void DropFlagged(const std::vector<char>& drop) { rest_.DropFlagged(drop); }
    std::size_t RelativeBytes() const { return rest_.ByteCount(); }

    std::vector<std::string> Strings() const {
        std::vector<std::string> paths;
        paths.reserve(size());
        for (std::size_t i = 0; i < size(); ++i) paths.push_back((*this)[i]);
        return paths;
    }
    friend bool operator==(const PathColumn& a, const std::vector<std::string>& b) {
        return a.Strings() == b;
    }
    friend bool operator==(const PathColumn& a, const PathColumn& b) {
        return a.Strings() == b.Strings();
    }

  private:
    std::string folder_;
    NameColumn rest_;
};

// Digests as their bytes, all of one width, each with a flag: none (a file that gave no digest)
// or composite (the digest of a file's pieces' digests, shown with a trailing "*"). Entries come
// in and go out as the run's texts, upper-case hex; the bytes are what is kept and compared.
class DigestColumn : public FilledFromLists<DigestColumn, std::string_view> {
  public:
    using FilledFromLists::operator=;
    DigestColumn() = default;
    DigestColumn(std::initializer_list<std::string_view> texts) {
        assign(texts.begin(), texts.end());
    }

    std::size_t size() const { return flags_.size(); }
    bool empty() const { return flags_.empty(); }
    std::size_t Width() const { return width_; }

    // The entry's text: upper-case hex, "*" after a composite digest, empty for none.
    std::string operator[](std::size_t i) const;
    // The entry's text into `text`, whose room is kept from call to call.
    void TextInto(std::size_t i, std::string& text) const;
    // The digest's bytes; empty for none.
    std::string_view Bytes(std::size_t i) const {
        if (flags_[i] == kNone) return {};
        return std::string_view(bytes_).substr(i * width_, width_);
    }
    // Asks for entry `i`'s memory ahead of reading it (see NameColumn::PrefetchPlace).
    void Prefetch(std::size_t i) const {
        __builtin_prefetch(flags_.data() + i);
        __builtin_prefetch(bytes_.data() + i * width_);
    }
    // Asks for entry `i`'s flag only: whether it has a digest.
    void PrefetchFlag(std::size_t i) const { __builtin_prefetch(flags_.data() + i); }
    bool Has(std::size_t i) const { return flags_[i] != kNone; }
    bool Composite(std::size_t i) const { return flags_[i] == kComposite; }
    // Whether two entries (of this column and `other`) are one digest: equal bytes, both composite
    // or neither. An entry without a digest equals nothing.
    bool Same(std::size_t i, const DigestColumn& other, std::size_t j) const {
        return Has(i) && flags_[i] == other.flags_[j] && Bytes(i) == other.Bytes(j);
    }

    // Appends the digest of `text` (hex of either case, "*" after a composite one; empty for
    // none). The first digest fixes the column's width; a text of another width, or that is no
    // hex, is a fault of the caller's and throws std::invalid_argument.
    void push_back(std::string_view text);
    // Appends a digest given as bytes.
    void PushBytes(std::string_view bytes, bool composite = false);
    // Room for `count` entries; their bytes' room is set aside once the width is known.
    void reserve(std::size_t count) {
        flags_.reserve(count);
        room_ = count;
        if (width_ > 0) bytes_.reserve(count * width_);
    }
    void clear() {
        bytes_.clear();
        flags_.clear();
        width_ = 0;
        room_ = 0;
    }
    // Empties the column and gives its memory back.
    void Release() {
        clear();
        BlockBytes().swap(bytes_);
        BlockVector<std::uint8_t>().swap(flags_);
    }
    // Fewer entries keep the first `count`; more add entries without a digest.
    void resize(std::size_t count) {
        flags_.resize(count, kNone);
        bytes_.resize(count * width_, '\0');
    }
    void DropFlagged(const std::vector<char>& drop);

    std::vector<std::string> Strings() const;
    friend bool operator==(const DigestColumn& a, const DigestColumn& b) {
        return a.width_ == b.width_ && a.flags_ == b.flags_ && a.bytes_ == b.bytes_;
    }
    friend bool operator==(const DigestColumn& a, const std::vector<std::string>& b) {
        return a.Strings() == b;
    }

  private:
    enum : std::uint8_t { kNone = 0, kPlain = 1, kComposite = 2 };
    void Store(std::size_t i, std::string_view text);

    std::size_t width_ = 0;
    std::size_t room_ = 0;  // entries reserve() asked room for
    BlockBytes bytes_;      // width_ bytes an entry, zeros for none
    BlockVector<std::uint8_t> flags_;
};

// What each file looked like when it was digested. A digest list tells a file's size at most:
// while no entry holds more than its size, only the sizes are kept (8 bytes an entry instead of a
// whole stamp's 56); the first fuller stamp turns the column into whole stamps.
class StampColumn : public FilledFromLists<StampColumn, FileStamp> {
  public:
    using FilledFromLists::assign;
    using FilledFromLists::operator=;
    StampColumn() = default;
    StampColumn(std::initializer_list<FileStamp> stamps) { assign(stamps.begin(), stamps.end()); }
    void assign(std::size_t count, const FileStamp& stamp) {
        clear();
        for (std::size_t i = 0; i < count; ++i) push_back(stamp);
    }

    std::size_t size() const { return whole_ ? stamps_.size() : sizes_.size(); }
    bool empty() const { return size() == 0; }
    FileStamp operator[](std::size_t i) const {
        if (whole_) return stamps_[i];
        FileStamp stamp;
        stamp.size = sizes_[i];
        return stamp;
    }
    void push_back(const FileStamp& stamp) {
        if (!whole_ && !SizeOnly(stamp)) MakeWhole();
        if (whole_)
            stamps_.push_back(stamp);
        else
            sizes_.push_back(stamp.size);
    }
    void Set(std::size_t i, const FileStamp& stamp) {
        if (!whole_ && !SizeOnly(stamp)) MakeWhole();
        if (whole_)
            stamps_[i] = stamp;
        else
            sizes_[i] = stamp.size;
    }
    void reserve(std::size_t count) { (whole_ ? stamps_.reserve(count) : sizes_.reserve(count)); }
    void clear() {
        stamps_.clear();
        sizes_.clear();
        whole_ = false;
    }
    // Fewer stamps keep the first `count`; more add stamps of nothing known.
    void resize(std::size_t count) {
        if (whole_)
            stamps_.resize(count);
        else
            sizes_.resize(count, FileStamp{}.size);
    }
    // Keeps the stamps whose flag in `drop` is 0, in their order.
    void DropFlagged(const std::vector<char>& drop);

    std::vector<FileStamp> Stamps() const;
    friend bool operator==(const StampColumn& a, const std::vector<FileStamp>& b) {
        return a.Stamps() == b;
    }
    friend bool operator==(const StampColumn& a, const StampColumn& b) {
        return a.Stamps() == b.Stamps();
    }

  private:
    static bool SizeOnly(const FileStamp& stamp) {
        FileStamp sizeOnly;
        sizeOnly.size = stamp.size;
        return stamp == sizeOnly;
    }
    void MakeWhole();

    bool whole_ = false;
    BlockVector<std::int64_t> sizes_;
    BlockVector<FileStamp> stamps_;
};

}  // namespace morvell
