#include "results/JsonNames.h"

#include <algorithm>

#include "scan/FolderListing.h"

namespace morvell {

namespace {

// DisplayText changes exactly the bytes that are not RFC 3629 UTF-8 (as the JSON parser checks it:
// no overlong forms, no surrogates, nothing past U+10FFFF).
bool ValidUtf8(std::string_view text) {
    return DisplayText(text) == text;
}

}  // namespace

std::string BytesHex(std::string_view bytes) {
    constexpr std::string_view kDigits = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        hex += kDigits[b >> 4];
        hex += kDigits[b & 0xF];
    }
    return hex;
}

void PutName(nlohmann::ordered_json& object, const std::string& key, std::string_view name) {
    object[key] = std::string(name);  // invalid bytes become U+FFFD when dumped
    if (!ValidUtf8(name)) object[key + "Hex"] = BytesHex(name);
}

void PutNames(nlohmann::ordered_json& object, const std::string& key,
              const std::vector<std::string>& names) {
    object[key] = names;
    if (std::all_of(names.begin(), names.end(), ValidUtf8)) return;
    nlohmann::ordered_json hex = nlohmann::ordered_json::array();
    for (const std::string& name : names)
        hex.push_back(ValidUtf8(name) ? nlohmann::ordered_json()
                                      : nlohmann::ordered_json(BytesHex(name)));
    object[key + "Hex"] = std::move(hex);
}

}  // namespace morvell
