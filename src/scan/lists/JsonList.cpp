// SPDX-License-Identifier: GPL-3.0-or-later
// This program's own list: {"folder", "algorithm", "files": [{"number", "name", "size",
// "digest"}]}, read whole.

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <tuple>

#include "digest/AsciiText.h"
#include "scan/FolderListing.h"
#include "scan/lists/JsonNames.h"
#include "scan/lists/ListCodec.h"

namespace morvell::lists {

namespace {

using namespace std::string_literals;
using Json = nlohmann::ordered_json;

// JSON that nests deeper than a list's two levels is not a list; the reader stops there, so that
// the parser's work stays bounded whatever the input.
constexpr int kJsonDepthLimit = 8;

// The deepest nesting of arrays and objects, counted outside strings, up to `limit` + 1. For text
// the parser refused: whether it nests too deep decides which of the two is said.
int JsonDepth(std::string_view bytes, int limit) {
    int depth = 0, deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < bytes.size() && deepest <= limit; ++i) {
        const char c = bytes[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// Where in a JSON list a failure is: the list itself, or one of its files ("JSON files[3]"). Its
// text is made only for a failure, not for each of a million files read.
struct JsonPlace {
    std::optional<std::size_t> file;
    std::string Text() const {
        return file ? "JSON files[" + std::to_string(*file) + "]" : "JSON"s;
    }
    Failure Says(const std::string& what) const { return Failure(0, Text() + ": " + what); }
};

// One member's value as the reader keeps it. JSON's last value for a key is the one that counts,
// and the list's header may come after its files, so nothing is judged before the end.
struct JsonValue {
    enum Kind : std::uint8_t { kAbsent, kText, kWhole, kOther };
    Kind kind = kAbsent;
    std::uint64_t whole = 0;  // kWhole: a number the parser read as unsigned
    std::size_t at = 0;       // kText: where in the reader's texts, and how long
    std::size_t length = 0;
};

// The members of an entry the reader looks at, by the names a list gives them: three texts, then
// five numbers.
enum class FileKey : std::uint8_t {
    kName,
    kNameHex,
    kDigest,
    kNumber,
    kSize,
    kMtime,
    kCtime,
    kInode
};
constexpr std::array<std::string_view, 8> kFileKeys = {"name", "nameHex", "digest",  "number",
                                                       "size", "mtimeNs", "ctimeNs", "inode"};
constexpr std::size_t kFileTexts = 3;

// An entry of "files", kept small: a list may hold millions.
struct JsonFile {
    bool object = false;
    std::array<JsonValue::Kind, kFileKeys.size()> kinds{};
    std::array<std::pair<std::size_t, std::size_t>, kFileTexts> texts{};  // where, how long
    std::array<std::uint64_t, kFileKeys.size() - kFileTexts> wholes{};

    JsonValue operator[](FileKey key) const {
        const auto k = static_cast<std::size_t>(key);
        JsonValue value{kinds[k]};
        if (k < kFileTexts) {
            std::tie(value.at, value.length) = texts[k];
        } else {
            value.whole = wholes[k - kFileTexts];
        }
        return value;
    }
    void Set(FileKey key, JsonValue value) {
        const auto k = static_cast<std::size_t>(key);
        kinds[k] = value.kind;
        if (k < kFileTexts) {
            texts[k] = {value.at, value.length};
        } else {
            wholes[k - kFileTexts] = value.whole;
        }
    }
};

// The list's members, read as the parser hands them on: the header's few values, and each entry of
// "files" with its texts kept together in one string.
class JsonListEvents {
  public:
    using string_t = Json::string_t;

    bool null() { return Value(JsonValue::kOther, 0, nullptr); }
    bool boolean(bool) { return Value(JsonValue::kOther, 0, nullptr); }
    bool number_integer(Json::number_integer_t) { return Value(JsonValue::kOther, 0, nullptr); }
    bool number_unsigned(Json::number_unsigned_t n) { return Value(JsonValue::kWhole, n, nullptr); }
    bool number_float(Json::number_float_t, const string_t&) {
        return Value(JsonValue::kOther, 0, nullptr);
    }
    bool string(string_t& text) { return Value(JsonValue::kText, 0, &text); }
    bool binary(Json::binary_t&) { return Value(JsonValue::kOther, 0, nullptr); }
    bool start_object(std::size_t) {
        if (depth_ == 0) rootObject_ = true;
        if (InFiles(2)) {
            files_.emplace_back().object = true;
        } else {
            Value(JsonValue::kOther, 0, nullptr);
        }
        return Deeper();
    }
    bool start_array(std::size_t) {
        Value(JsonValue::kOther, 0, nullptr);
        if (depth_ == 1 && rootObject_ && top_ == Top::kFiles) filesArray_ = true;
        return Deeper();
    }
    bool end_object() { return Shallower(); }
    bool end_array() { return Shallower(); }
    bool key(string_t& name) {
        if (depth_ == 1 && rootObject_) {
            top_ = name == "algorithm"   ? Top::kAlgorithm
                   : name == "folder"    ? Top::kFolder
                   : name == "folderHex" ? Top::kFolderHex
                   : name == "files"     ? Top::kFiles
                                         : Top::kOther;
        } else if (InFiles(3)) {
            const auto found = std::find(kFileKeys.begin(), kFileKeys.end(), name);
            fileKey_ = found == kFileKeys.end()
                           ? std::nullopt
                           : std::optional(static_cast<FileKey>(found - kFileKeys.begin()));
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        std::string what = e.what();
        const std::size_t bracket = what.find("] ");
        if (bracket != std::string::npos) what.erase(0, bracket + 2);
        refused_ = "not valid JSON: " + what;
        return false;
    }

    // Why the text is not a JSON object of at most the depth a list has, if it is not.
    std::optional<std::string> Refused(std::string_view bytes) const {
        if (tooDeep_) return "JSON nested deeper than a digest list";
        if (refused_) {
            // As if the depth were looked at before parsing: a list nested too deep is told as
            // such wherever its JSON goes wrong.
            if (JsonDepth(bytes, kJsonDepthLimit) > kJsonDepthLimit)
                return "JSON nested deeper than a digest list";
            return refused_;
        }
        if (!rootObject_) return "JSON: not an object"s;
        return std::nullopt;
    }

    const JsonValue& algorithm() const { return algorithm_; }
    const JsonValue& folder() const { return folder_; }
    const JsonValue& folderHex() const { return folderHex_; }
    bool FilesArray() const { return filesArray_; }
    const std::vector<JsonFile>& Files() const { return files_; }
    std::string_view Text(const JsonValue& value, bool header) const {
        return std::string_view(header ? headerTexts_ : fileTexts_).substr(value.at, value.length);
    }

  private:
    enum class Top : std::uint8_t { kOther, kAlgorithm, kFolder, kFolderHex, kFiles };

    // Inside the list's "files" array, `depth` levels down from the text (2: its entries, 3: an
    // entry's members).
    bool InFiles(int depth) const {
        return depth_ == depth && rootObject_ && top_ == Top::kFiles && filesArray_ &&
               (depth == 2 || (!files_.empty() && files_.back().object));
    }

    // A value where it stands: a member of the list, an entry, or a member of an entry.
    bool Value(JsonValue::Kind kind, std::uint64_t whole, const string_t* text) {
        JsonValue value{kind, whole};
        if (depth_ == 1 && rootObject_) {
            JsonValue* slot = nullptr;
            switch (top_) {
                case Top::kAlgorithm:
                    slot = &algorithm_;
                    break;
                case Top::kFolder:
                    slot = &folder_;
                    break;
                case Top::kFolderHex:
                    slot = &folderHex_;
                    break;
                case Top::kFiles:
                    // Another "files" replaces the one before.
                    files_.clear();
                    fileTexts_.clear();
                    filesArray_ = false;
                    return true;
                case Top::kOther:
                    return true;
            }
            *slot = Kept(value, text, headerTexts_);
        } else if (InFiles(2)) {
            files_.emplace_back();  // not an object
        } else if (InFiles(3) && fileKey_) {
            files_.back().Set(*fileKey_, Kept(value, text, fileTexts_));
        }
        return true;
    }
    // `value`, its text (if any) put at the end of `texts`.
    static JsonValue Kept(JsonValue value, const string_t* text, std::string& texts) {
        if (text) {
            value.at = texts.size();
            value.length = text->size();
            texts.append(*text);
        }
        return value;
    }
    bool Deeper() {
        if (++depth_ > kJsonDepthLimit) tooDeep_ = true;
        return !tooDeep_;
    }
    bool Shallower() {
        --depth_;
        return true;
    }

    int depth_ = 0;
    bool rootObject_ = false;
    bool tooDeep_ = false;
    std::optional<std::string> refused_;
    Top top_ = Top::kOther;
    JsonValue algorithm_, folder_, folderHex_;
    std::string headerTexts_;
    bool filesArray_ = false;
    std::vector<JsonFile> files_;
    std::string fileTexts_;
    std::optional<FileKey> fileKey_;
};

// `key`'s text, exactly from `key`Hex when that is there (decoded into `room`); none when neither
// is.
Outcome<std::optional<std::string_view>> JsonText(const JsonListEvents& read, const JsonValue& text,
                                                  const JsonValue& hex, bool header,
                                                  const char* key, JsonPlace where,
                                                  std::string& room) {
    if (hex.kind != JsonValue::kAbsent) {
        if (hex.kind != JsonValue::kText) return where.Says("\""s + key + "Hex\" is not a string");
        auto bytes = BytesOfHex(read.Text(hex, header));
        if (!bytes) return where.Says("\""s + key + "Hex\" is not hex of bytes");
        room = std::move(*bytes);
        return std::optional<std::string_view>(room);
    }
    if (text.kind == JsonValue::kAbsent) return std::optional<std::string_view>();
    if (text.kind != JsonValue::kText) return where.Says("\""s + key + "\" is not a string");
    return std::optional<std::string_view>(read.Text(text, header));
}

// A whole number of at least 0, or `missing` when the key is not there.
Outcome<std::int64_t> JsonCount(const JsonValue& value, const char* key, std::int64_t missing,
                                JsonPlace where) {
    if (value.kind == JsonValue::kAbsent) return missing;
    if (value.kind == JsonValue::kWhole &&
        value.whole <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(value.whole);
    return where.Says("\""s + key + "\" is not a whole number of at least 0");
}

// The file's stamp, when the entry gives one whole: "mtimeNs", "ctimeNs" and "inode".
Outcome<ListStamp> JsonStamp(const JsonFile& file, JsonPlace where) {
    const JsonValue inode = file[FileKey::kInode];
    if (inode.kind == JsonValue::kAbsent) return ListStamp{};
    if (inode.kind != JsonValue::kWhole || inode.whole == 0)
        return where.Says("\"inode\" is not a whole number above 0");
    auto mtime = JsonCount(file[FileKey::kMtime], "mtimeNs", -1, where);
    if (!mtime) return mtime.Why();
    auto ctime = JsonCount(file[FileKey::kCtime], "ctimeNs", -1, where);
    if (!ctime) return ctime.Why();
    if (*mtime < 0 || *ctime < 0)
        return where.Says("an \"inode\" without \"mtimeNs\" and \"ctimeNs\"");
    return ListStamp{*mtime, *ctime, inode.whole};
}

// The list's algorithm and folder.
Outcome<DigestList> JsonHeader(const JsonListEvents& read, std::optional<DigestAlgorithm> asked) {
    const JsonPlace where;
    DigestList list;
    list.format = ListFormat::kJson;
    if (read.algorithm().kind != JsonValue::kText) return where.Says("no \"algorithm\" text");
    const std::string_view name = read.Text(read.algorithm(), true);
    const auto algorithm = AlgorithmFromItemText(name);
    if (!algorithm) return where.Says("no known algorithm is called \"" + std::string(name) + "\"");
    if (asked && *asked != *algorithm)
        return where.Says("a " + Name(*algorithm) + " list, but " + Name(*asked) +
                          " was asked for");
    list.algorithm = *algorithm;
    std::string room;
    auto folder = JsonText(read, read.folder(), read.folderHex(), true, "folder", where, room);
    if (!folder) return folder.Why();
    list.folder = folder->value_or(std::string_view());
    if (list.folder.find('\0') != std::string::npos) return where.Says(kNulInFolder);
    return list;
}

// The entry of "files"[`index`]; a name given as hex is decoded into `room`.
Outcome<ListEntryView> JsonEntry(const JsonListEvents& read, const JsonFile& file,
                                 std::size_t index, DigestAlgorithm algorithm, std::string& room) {
    const JsonPlace where{index};
    if (!file.object) return where.Says("not an object");
    ListEntryView entry;
    auto name =
        JsonText(read, file[FileKey::kName], file[FileKey::kNameHex], false, "name", where, room);
    if (!name) return name.Why();
    if (!name->has_value() || (*name)->empty()) return where.Says("no file name");
    if ((*name)->find('\0') != std::string::npos) return where.Says(kNulInName);
    entry.name = **name;
    entry.line = index;
    entry.algorithm = algorithm;
    auto number = JsonCount(file[FileKey::kNumber], "number", 0, where);
    if (!number) return number.Why();
    entry.number = *number;
    auto size = JsonCount(file[FileKey::kSize], "size", -1, where);
    if (!size) return size.Why();
    entry.size = *size;
    const JsonValue digest = file[FileKey::kDigest];
    if (digest.kind != JsonValue::kText) return where.Says("no \"digest\" text");
    const std::string_view hex = read.Text(digest, false);
    if (!AllHex(hex)) return where.Says("the digest is not hex");
    if (hex.size() != DigestTextLength(algorithm))
        return where.Says(WrongLength(hex.size(), algorithm));
    entry.digest = hex;
    auto stamp = JsonStamp(file, where);
    if (!stamp) return stamp.Why();
    entry.stamp = *stamp;
    return entry;
}

// Read as the parser goes, with no document built: the entries' texts are kept in one string
// until the whole text is known to be a list, then judged and handed on in their order.
Outcome<DigestList> ReadJson(std::string_view bytes, std::optional<DigestAlgorithm> asked,
                             ListEntrySink& sink) {
    JsonListEvents read;
    Json::sax_parse(bytes.begin(), bytes.end(), &read);
    if (auto refused = read.Refused(bytes)) return Failure(0, *refused);
    auto list = JsonHeader(read, asked);
    if (!list) return list.Why();
    if (!read.FilesArray()) return Failure(0, "JSON: no \"files\" array");
    const std::vector<JsonFile>& files = read.Files();
    sink.Start(list->format, files.size());
    std::string room;
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto entry = JsonEntry(read, files[i], i, list->algorithm, room);
        if (!entry) return entry.Why();
        sink.Take(*entry);
    }
    return list;
}

// A whole number as the JSON library dumps it.
template <class Whole>
void AppendNumber(std::string& text, Whole n) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    text.append(digits, end);
}

// One entry of "files" as the JSON library dumps it at that depth, straight into `text`: a list of
// a million files is not built as a million JSON objects first. `noBytes` is the digest of no
// bytes, for an entry without one; `room` holds the digest in upper case.
void AppendFileJson(std::string& text, const ListEntry& entry, std::string_view noBytes,
                    std::string& room) {
    const auto member = [&text](std::string_view key) {
        text += ",\n      \"";
        text += key;
        text += "\": ";
    };
    text += "    {\n      \"number\": ";
    AppendNumber(text, entry.number);
    member("name");
    AppendJsonString(text, entry.name);
    if (!ValidUtf8(entry.name)) {
        member("nameHex");
        AppendJsonString(text, BytesHex(entry.name));
    }
    if (entry.size >= 0) {
        member("size");
        AppendNumber(text, entry.size);
    }
    member("digest");
    room.assign(entry.digest.empty() ? noBytes : std::string_view(entry.digest));
    std::transform(room.begin(), room.end(), room.begin(), AsciiUpper);
    AppendJsonString(text, room);
    if (entry.stamp.Known()) {
        member("mtimeNs");
        AppendNumber(text, entry.stamp.mtimeNs);
        member("ctimeNs");
        AppendNumber(text, entry.stamp.ctimeNs);
        member("inode");
        AppendNumber(text, entry.stamp.inode);
    }
    text += "\n    }";
}

// A name (or folder) that is not valid UTF-8 is written with its invalid bytes as U+FFFD in
// "name" ("folder"), for people, and exactly, as hex of its bytes, in "nameHex" ("folderHex").
std::string WriteJson(const DigestList& list) {
    Json root = Json::object();
    PutName(root, "folder", list.folder);
    root["algorithm"] = Name(list.algorithm);
    root["files"] = Json::array();
    std::string text = root.dump(2, ' ', false, Json::error_handler_t::replace);
    // "files" is the last member: the text ends in its empty array, where the files go.
    static constexpr std::string_view kNoFiles = "[]\n}";
    // Without it the files would be left out without a word: nothing is made instead.
    if (!text.ends_with(kNoFiles)) throw std::logic_error("a JSON list with no place for files");
    if (!list.entries.empty()) {
        // Room for every entry at once, not grown and copied a doubling at a time: the members'
        // text, five numbers of up to 20 digits, the name (and its hex) and the digest.
        std::size_t room = text.size();
        for (const ListEntry& entry : list.entries)
            room += 220 + 3 * entry.name.size() + DigestTextLength(list.algorithm);
        text.reserve(room);
        text.resize(text.size() - kNoFiles.size() + 1);  // keeps the "["
        const std::string noBytes = DigestBytes(std::string_view(), list.algorithm);
        std::string digest;
        for (std::size_t i = 0; i < list.entries.size(); ++i) {
            text += i == 0 ? "\n" : ",\n";
            AppendFileJson(text, list.entries[i], noBytes, digest);
        }
        text += "\n  ]\n}";
    }
    text += '\n';
    return text;
}

}  // namespace

const ListCodec& JsonCodec() {
    static constexpr ListCodec kCodec{ListFormat::kJson, "json",    nullptr,      ReadJson,
                                      nullptr,           WriteJson, AnyAlgorithm, AnyName};
    return kCodec;
}

}  // namespace morvell::lists
