// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace morvell {

// File and folder names in the JSON this program writes. A name is bytes, not necessarily UTF-8,
// and JSON text must be UTF-8: `key` holds the name for people (bytes that are not valid UTF-8
// become U+FFFD), and `key`Hex, only when the name is not valid UTF-8, holds its exact bytes as
// upper-case hex, which is what a reader must use to reach the file.
void PutName(nlohmann::ordered_json& object, const std::string& key, std::string_view name);

// A list of names under `key` the same way: when any of them is not valid UTF-8, `key`Hex is an
// array parallel to it holding each such name's bytes in hex and null for the others.
void PutNames(nlohmann::ordered_json& object, const std::string& key,
              const std::vector<std::string_view>& names);

// `value` as a JSON string, appended to `text` as the JSON library dumps it (no escapes beyond
// JSON's own; bytes that are not UTF-8 as U+FFFD): for JSON written a piece at a time, where a
// million entries are not built as JSON objects first.
void AppendJsonString(std::string& text, std::string_view value);

// Whether `text` is valid UTF-8, as JSON text must be.
bool ValidUtf8(std::string_view text);

// Upper-case hex of `bytes`, two digits a byte.
std::string BytesHex(std::string_view bytes);

}  // namespace morvell
