// SPDX-License-Identifier: GPL-3.0-or-later
// This program's own list: {"folder", "algorithm", "files": [{"number", "name", "size",
// "digest"}]}, read whole.

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "scan/FolderListing.h"
#include "scan/lists/JsonNames.h"
#include "scan/lists/ListCodec.h"

namespace morvell::lists {

namespace {

using namespace std::string_literals;
using Json = nlohmann::ordered_json;

// JSON that nests deeper than a list's two levels is not a list; refusing it before parsing keeps
// the parser's work bounded whatever the input.
constexpr int kJsonDepthLimit = 8;

// The deepest nesting of arrays and objects, counted outside strings, up to `limit` + 1.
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

// `key`'s text, exactly from `key`Hex when that is there; none when neither is. The text is moved
// out of `object`, which is read once.
Outcome<std::optional<std::string>> JsonText(Json& object, const std::string& key,
                                             JsonPlace where) {
    const auto hex = object.find(key + "Hex");
    if (hex != object.end()) {
        if (!hex->is_string()) return where.Says("\"" + key + "Hex\" is not a string");
        auto bytes = BytesOfHex(hex->get_ref<const std::string&>());
        if (!bytes) return where.Says("\"" + key + "Hex\" is not hex of bytes");
        return std::optional<std::string>(std::move(*bytes));
    }
    const auto text = object.find(key);
    if (text == object.end()) return std::optional<std::string>();
    if (!text->is_string()) return where.Says("\"" + key + "\" is not a string");
    return std::optional<std::string>(std::move(text->get_ref<std::string&>()));
}

// A whole number of at least 0 at `key`, or `missing` when the key is not there.
Outcome<std::int64_t> JsonCount(const Json& object, const char* key, std::int64_t missing,
                                JsonPlace where) {
    const auto value = object.find(key);
    if (value == object.end()) return missing;
    if (value->is_number_unsigned()) {
        const auto n = value->get<std::uint64_t>();
        if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(n);
    }
    return where.Says("\""s + key + "\" is not a whole number of at least 0");
}

// The file's stamp, when the entry gives one whole: "mtimeNs", "ctimeNs" and "inode".
Outcome<ListStamp> JsonStamp(const Json& file, JsonPlace where) {
    const auto inode = file.find("inode");
    if (inode == file.end()) return ListStamp{};
    if (!inode->is_number_unsigned() || inode->get<std::uint64_t>() == 0)
        return where.Says("\"inode\" is not a whole number above 0");
    auto mtime = JsonCount(file, "mtimeNs", -1, where);
    if (!mtime) return mtime.Why();
    auto ctime = JsonCount(file, "ctimeNs", -1, where);
    if (!ctime) return ctime.Why();
    if (*mtime < 0 || *ctime < 0)
        return where.Says("an \"inode\" without \"mtimeNs\" and \"ctimeNs\"");
    return ListStamp{*mtime, *ctime, inode->get<std::uint64_t>()};
}

Outcome<Json> ParsedJson(std::string_view bytes) {
    if (JsonDepth(bytes, kJsonDepthLimit) > kJsonDepthLimit)
        return Failure(0, "JSON nested deeper than a digest list");
    try {
        Json root = Json::parse(bytes);
        if (!root.is_object()) return Failure(0, "JSON: not an object");
        return root;
    } catch (const Json::exception& e) {
        std::string what = e.what();
        const std::size_t bracket = what.find("] ");
        if (bracket != std::string::npos) what.erase(0, bracket + 2);
        return Failure(0, "not valid JSON: " + what);
    }
}

// The list's algorithm and folder.
Outcome<DigestList> JsonHeader(Json& root, std::optional<DigestAlgorithm> asked) {
    const JsonPlace where;
    DigestList list;
    list.format = ListFormat::kJson;
    const auto field = root.find("algorithm");
    if (field == root.end() || !field->is_string()) return where.Says("no \"algorithm\" text");
    const auto algorithm = AlgorithmFromItemText(field->get_ref<const std::string&>());
    if (!algorithm)
        return where.Says("no known algorithm is called \"" + field->get<std::string>() + "\"");
    if (asked && *asked != *algorithm)
        return where.Says("a " + Name(*algorithm) + " list, but " + Name(*asked) +
                          " was asked for");
    list.algorithm = *algorithm;
    auto folder = JsonText(root, "folder", where);
    if (!folder) return folder.Why();
    list.folder = folder->value_or(std::string());
    if (list.folder.find('\0') != std::string::npos) return where.Says(kNulInFolder);
    return list;
}

// The entry of "files"[`index`]; its name is kept in `name`.
Outcome<ListEntryView> JsonEntry(Json& file, std::size_t index, DigestAlgorithm algorithm,
                                 std::string& name) {
    const JsonPlace where{index};
    if (!file.is_object()) return where.Says("not an object");
    ListEntryView entry;
    auto text = JsonText(file, "name", where);
    if (!text) return text.Why();
    if (!text->has_value() || (*text)->empty()) return where.Says("no file name");
    if ((*text)->find('\0') != std::string::npos) return where.Says(kNulInName);
    name = std::move(**text);
    entry.name = name;
    entry.line = index;
    entry.algorithm = algorithm;
    auto number = JsonCount(file, "number", 0, where);
    if (!number) return number.Why();
    entry.number = *number;
    auto size = JsonCount(file, "size", -1, where);
    if (!size) return size.Why();
    entry.size = *size;
    const auto digest = file.find("digest");
    if (digest == file.end() || !digest->is_string()) return where.Says("no \"digest\" text");
    const auto& hex = digest->get_ref<const std::string&>();
    if (!AllHex(hex)) return where.Says("the digest is not hex");
    if (hex.size() != DigestTextLength(algorithm))
        return where.Says(WrongLength(hex.size(), algorithm));
    entry.digest = hex;
    auto stamp = JsonStamp(file, where);
    if (!stamp) return stamp.Why();
    entry.stamp = *stamp;
    return entry;
}

Outcome<DigestList> ReadJson(std::string_view bytes, std::optional<DigestAlgorithm> asked,
                             ListEntrySink& sink) {
    auto root = ParsedJson(bytes);
    if (!root) return root.Why();
    auto list = JsonHeader(*root, asked);
    if (!list) return list.Why();
    const auto files = root->find("files");
    if (files == root->end() || !files->is_array()) return Failure(0, "JSON: no \"files\" array");
    sink.Start(list->format, files->size());
    std::string name;
    for (std::size_t i = 0; i < files->size(); ++i) {
        Json& file = (*files)[i];
        auto entry = JsonEntry(file, i, list->algorithm, name);
        if (!entry) return entry.Why();
        sink.Take(*entry);
        file = nullptr;  // read: its memory goes back before the next entry's is taken
    }
    return list;
}

// One entry of "files" as the JSON library dumps it at that depth, straight into `text`: a list of
// a million files is not built as a million JSON objects first.
void AppendFileJson(std::string& text, const ListEntry& entry, DigestAlgorithm algorithm) {
    const auto member = [&text](std::string_view key) {
        text += ",\n      \"";
        text += key;
        text += "\": ";
    };
    text += "    {\n      \"number\": ";
    text += std::to_string(entry.number);
    member("name");
    AppendJsonString(text, entry.name);
    if (!ValidUtf8(entry.name)) {
        member("nameHex");
        AppendJsonString(text, BytesHex(entry.name));
    }
    if (entry.size >= 0) {
        member("size");
        text += std::to_string(entry.size);
    }
    member("digest");
    AppendJsonString(text, UpperAscii(DigestOf(entry, algorithm)));
    if (entry.stamp.Known()) {
        member("mtimeNs");
        text += std::to_string(entry.stamp.mtimeNs);
        member("ctimeNs");
        text += std::to_string(entry.stamp.ctimeNs);
        member("inode");
        text += std::to_string(entry.stamp.inode);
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
        text.resize(text.size() - kNoFiles.size() + 1);  // keeps the "["
        for (std::size_t i = 0; i < list.entries.size(); ++i) {
            text += i == 0 ? "\n" : ",\n";
            AppendFileJson(text, list.entries[i], list.algorithm);
        }
        text += "\n  ]\n}";
    }
    return text + "\n";
}

}  // namespace

const ListCodec& JsonCodec() {
    static constexpr ListCodec kCodec{ListFormat::kJson, "json",       nullptr, ReadJson,
                                      WriteJson,         AnyAlgorithm, AnyName};
    return kCodec;
}

}  // namespace morvell::lists
