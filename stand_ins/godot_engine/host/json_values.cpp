/*
 * Translates between Variants and JSON objects whose single key names the type. Both directions
 * recurse through Array and Dictionary, so nested values carry their own types. Numbers go through
 * shared helpers that give infinities and NaN a text form, and byte arrays travel as base64.
 */
#include "json_values.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "file_paths.hpp"

using godot::Variant;
using nlohmann::json;

namespace godot_host {

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Takes three bytes at a time as 24 bits and writes four characters of 6 bits each, with "=" where
// a byte is absent. The single byte 0x4D gives the indexes 19 and 16, so "TQ==".
std::string base64_encode(const godot::PackedByteArray& bytes) {
  std::string out;
  const auto& v = bytes.values();
  for (size_t i = 0; i < v.size(); i += 3) {
    uint32_t n = static_cast<uint32_t>(v[i]) << 16;
    if (i + 1 < v.size()) n |= static_cast<uint32_t>(v[i + 1]) << 8;
    if (i + 2 < v.size()) n |= v[i + 2];
    out.push_back(kBase64[(n >> 18) & 63]);
    out.push_back(kBase64[(n >> 12) & 63]);
    out.push_back(i + 1 < v.size() ? kBase64[(n >> 6) & 63] : '=');
    out.push_back(i + 2 < v.size() ? kBase64[n & 63] : '=');
  }
  return out;
}

godot::PackedByteArray base64_decode(const std::string& text) {
  godot::PackedByteArray out;
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    // Padding and line breaks carry no bits, so they are skipped wherever they stand.
    if (c == '=' || c == '\n' || c == '\r' || c == ' ') continue;
    // The length of 64 leaves out the terminating zero of the table, so a zero character in the
    // text is refused.
    const char* p = std::char_traits<char>::find(kBase64, 64, c);
    if (!p) throw std::runtime_error("bad base64 text");
    buffer = (buffer << 6) | static_cast<uint32_t>(p - kBase64);
    bits += 6;
    // A byte is taken as soon as 8 bits are waiting. For "TQ==" the buffer is 19 * 64 + 16 = 1232
    // with 12 bits; shifted right by 4 it gives 77, or 0x4D, and the 4 left over are dropped.
    // Older bits may run off the top of the buffer, as they have been used already.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

double number_from_json(const json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    // JSON has no numbers for these, so they come as text; other text is an error.
    if (s == "inf") return std::numeric_limits<double>::infinity();
    if (s == "-inf") return -std::numeric_limits<double>::infinity();
    if (s == "nan") return std::numeric_limits<double>::quiet_NaN();
  }
  throw std::runtime_error("bad float value");
}

json json_from_double(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // The text has a point or an exponent, so parsing gives a floating-point JSON number even for
  // whole values.
  return json::parse(shortest_double_text(v));
}

}  // namespace

std::string shortest_double_text(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  // Keeps whole numbers recognizable as floats: 5 becomes "5.0", while "1e+22" stays. The "n" in
  // the search leaves "inf" and "nan" alone.
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

Variant variant_from_json(const json& value, const std::filesystem::path& script_folder) {
  // Exactly one key is required, so a bare 5, an empty object and an object with two types are
  // refused.
  if (!value.is_object() || value.size() != 1) throw std::runtime_error("a value is one typed object: " + value.dump());
  const std::string type = value.begin().key();
  const json& v = value.begin().value();
  if (type == "nil") return Variant();
  if (type == "bool") return Variant(v.get<bool>());
  if (type == "int") return Variant(v.get<int64_t>());
  if (type == "float") return Variant(number_from_json(v));
  if (type == "String") return Variant(godot::String(v.get<std::string>()));
  if (type == "path") return Variant(godot::String(resolve_script_path(script_folder, v.get<std::string>())));
  if (type == "Vector3")
    return Variant(godot::Vector3(static_cast<float>(number_from_json(v.at(0))), static_cast<float>(number_from_json(v.at(1))),
                                  static_cast<float>(number_from_json(v.at(2)))));
  if (type == "Array") {
    godot::Array a;
    for (const json& item : v) a.push_back(variant_from_json(item, script_folder));
    return Variant(a);
  }
  if (type == "Dictionary") {
    godot::Dictionary d;
    // A Dictionary is a list of [key, value] pairs, since its keys can be of any type here while
    // JSON object keys must be text.
    for (const json& pair : v) d[variant_from_json(pair.at(0), script_folder)] = variant_from_json(pair.at(1), script_folder);
    return Variant(d);
  }
  if (type == "PackedByteArray") return Variant(base64_decode(v.get<std::string>()));
  if (type == "PackedFloat32Array") {
    godot::PackedFloat32Array a;
    for (const json& item : v) a.push_back(static_cast<float>(number_from_json(item)));
    return Variant(a);
  }
  if (type == "PackedInt64Array") {
    godot::PackedInt64Array a;
    for (const json& item : v) a.push_back(item.get<int64_t>());
    return Variant(a);
  }
  if (type == "PackedStringArray") {
    godot::PackedStringArray a;
    for (const json& item : v) a.push_back(godot::String(item.get<std::string>()));
    return Variant(a);
  }
  throw std::runtime_error("unknown value type " + type);
}

json json_from_variant(const Variant& value) {
  switch (value.get_type()) {
    case Variant::NIL: return {{"nil", nullptr}};
    case Variant::BOOL: return {{"bool", value.booleanize()}};
    case Variant::INT: return {{"int", value.to_int()}};
    case Variant::FLOAT: return {{"float", json_from_double(value.to_float())}};
    case Variant::STRING: return {{"String", value.stringify().utf8().data}};
    case Variant::VECTOR3: {
      const godot::Vector3 v = value.to_vector3();
      // The 32-bit components are widened to double before printing, so 0.1 comes out as
      // 0.10000000149011612.
      return {{"Vector3", json::array({json_from_double(v.x), json_from_double(v.y), json_from_double(v.z)})}};
    }
    case Variant::ARRAY: {
      json items = json::array();
      const godot::Array a = value.to_array();
      for (int64_t i = 0; i < a.size(); ++i) items.push_back(json_from_variant(a[i]));
      return {{"Array", items}};
    }
    case Variant::DICTIONARY: {
      json pairs = json::array();
      const godot::Dictionary d = value.to_dictionary();
      // The pairs keep the order of entries(). JSON arrays compare item by item, so two
      // Dictionaries match only if their pairs come in the same order.
      for (const auto& [k, v] : d.entries())
        pairs.push_back(json::array({json_from_variant(k), json_from_variant(v)}));
      return {{"Dictionary", pairs}};
    }
    case Variant::PACKED_BYTE_ARRAY: return {{"PackedByteArray", base64_encode(value.to_packed_byte_array())}};
    case Variant::PACKED_FLOAT32_ARRAY: {
      json items = json::array();
      const godot::PackedFloat32Array a = value.to_packed_float32_array();
      for (float f : a.values()) items.push_back(json_from_double(f));
      return {{"PackedFloat32Array", items}};
    }
    case Variant::PACKED_INT64_ARRAY: {
      const godot::PackedInt64Array a = value.to_packed_int64_array();
      return {{"PackedInt64Array", a.values()}};
    }
    case Variant::PACKED_STRING_ARRAY: {
      json items = json::array();
      const godot::PackedStringArray a = value.to_packed_string_array();
      for (const godot::String& s : a.values()) items.push_back(s.utf8().data);
      return {{"PackedStringArray", items}};
    }
    // Types without a case above are printed as nil, so in the output they look the same as a null
    // value.
    default: return {{"nil", nullptr}};
  }
}

}  // namespace godot_host
