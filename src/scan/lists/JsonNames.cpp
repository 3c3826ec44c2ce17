// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/lists/JsonNames.h"

#include <algorithm>

#include "digest/Digest.h"
#include "scan/FolderListing.h"

namespace morvell {

void AppendJsonString(std::string& text, std::string_view value) {
    // Printable ASCII other than quote and backslash is written as it is; any other text through
    // the library, so that its escapes and replacements are the library's.
    const bool plain = std::all_of(value.begin(), value.end(), [](char c) {
        return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
    });
    if (plain) {
        text += '"';
        text += value;
        text += '"';
        return;
    }
    text += nlohmann::ordered_json(std::string(value))
                .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool ValidUtf8(std::string_view text) {
    // DisplayText changes exactly the bytes that are not RFC 3629 UTF-8 (as the JSON parser
    // checks it: no overlong forms, no surrogates, nothing past U+10FFFF); ASCII is all valid.
    if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) return true;
    return DisplayText(text) == text;
}

std::string BytesHex(std::string_view bytes) {
    return HexDigestText(
        std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

void PutName(nlohmann::ordered_json& object, const std::string& key, std::string_view name) {
    object[key] = std::string(name);  // invalid bytes become U+FFFD when dumped
    if (!ValidUtf8(name)) object[key + "Hex"] = BytesHex(name);
}

void PutNames(nlohmann::ordered_json& object, const std::string& key,
              const std::vector<std::string_view>& names) {
    nlohmann::ordered_json& list = object[key] = nlohmann::ordered_json::array();
    for (const std::string_view name : names) list.push_back(std::string(name));
    if (std::all_of(names.begin(), names.end(), ValidUtf8)) return;
    nlohmann::ordered_json hex = nlohmann::ordered_json::array();
    for (const std::string_view name : names)
        hex.push_back(ValidUtf8(name) ? nlohmann::ordered_json()
                                      : nlohmann::ordered_json(BytesHex(name)));
    object[key + "Hex"] = std::move(hex);
}

}  // namespace morvell
