/*
 * Turns the typed JSON values of a call script, objects with a single key naming the type such as
 * {"int": 3}, into short text for people. readable_value picks a form by that key and calls itself
 * for array elements, while readable_entry and readable_value call each other for dictionaries, so
 * nesting is followed to its full depth. Values that do not have the expected shape are shown as
 * plain JSON or by their type name.
 */
#include "transcript.hpp"

using nlohmann::json;

namespace godot_host {

namespace {

// Beyond these a value is summed up: a transcript line should fit a terminal or a screen-reader line.
constexpr size_t kListedItems = 8;
// Counted in bytes of UTF-8, so text outside ASCII is cut after fewer than 120 characters.
constexpr size_t kQuotedCharacters = 120;

// Dumping the text as JSON adds the quotes and escapes line breaks, which keeps the result on one
// line. The cut can fall inside a multi-byte character; the replace handler then writes a
// replacement character where the default handler would throw.
std::string quoted(const std::string& text) {
  const json shown = text.size() <= kQuotedCharacters ? text : text.substr(0, kQuotedCharacters) + "...";
  return shown.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string number(const json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// Up to eight items are spelled out through the item callback; nine floats become
// "PackedFloat32Array of 9 samples".
template <typename Item>
std::string listed(const json& items, const char* type, const char* unit, Item item) {
  if (!items.is_array()) return type;
  if (items.size() > kListedItems) return std::string(type) + " of " + std::to_string(items.size()) + " " + unit;
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + item(items[i]);
  return out + "]";
}

// Works out the size without decoding: four base64 characters carry three bytes, less one for each
// trailing "=". Eight characters ending in one "=" give 8 / 4 * 3 - 1 = 5 bytes.
std::string byte_count(const json& base64) {
  if (!base64.is_string()) return "PackedByteArray";
  const std::string text = base64.get<std::string>();
  size_t padding = 0;
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++padding;
  return "PackedByteArray of " + std::to_string(text.size() / 4 * 3 - padding) + " bytes";
}

}  // namespace

std::string readable_entry(const json& pair) {
  if (!pair.is_array() || pair.size() != 2) return pair.dump(-1, ' ', false, json::error_handler_t::replace);
  const json& key = pair[0];
  const bool bare = key.is_object() && key.contains("String") && key.at("String").is_string();
  return (bare ? key.at("String").get<std::string>() : readable_value(key)) + ": " + readable_value(pair[1]);
}

std::string readable_value(const json& typed) {
  if (!typed.is_object() || typed.size() != 1) return typed.dump(-1, ' ', false, json::error_handler_t::replace);
  const std::string& type = typed.begin().key();
  const json& v = typed.begin().value();
  if (type == "nil") return "null";
  if (type == "bool" || type == "int") return v.dump();
  if (type == "float") return number(v);
  if (type == "String" || type == "path") return v.is_string() ? quoted(v.get<std::string>()) : v.dump();
  if (type == "kept") return v.is_string() ? "(kept " + v.get<std::string>() + ")" : v.dump();
  if (type == "Vector3" && v.is_array() && v.size() == 3)
    return "(" + number(v[0]) + ", " + number(v[1]) + ", " + number(v[2]) + ")";
  if (type == "Array") return listed(v, "Array", "values", readable_value);
  if (type == "Dictionary") {
    if (!v.is_array()) return "Dictionary";
    std::string out = "{";
    // Entries are not limited in number here, unlike array items; only the values inside them are
    // shortened.
    for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + readable_entry(v[i]);
    return out + "}";
  }
  if (type == "PackedByteArray") return byte_count(v);
  if (type == "PackedFloat32Array") return listed(v, "PackedFloat32Array", "samples", number);
  if (type == "PackedInt64Array") return listed(v, "PackedInt64Array", "values", number);
  if (type == "PackedStringArray")
    return listed(v, "PackedStringArray", "texts", [](const json& s) { return s.is_string() ? quoted(s.get<std::string>()) : s.dump(); });
  return typed.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string readable_arguments(const json& step) {
  std::string out = "(";
  if (step.contains("args") && step.at("args").is_array())
    for (size_t i = 0; i < step.at("args").size(); ++i) out += (i ? ", " : "") + readable_value(step.at("args")[i]);
  return out + ")";
}

}  // namespace godot_host
