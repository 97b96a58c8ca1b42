// The engine's text type, as far as the engine code built here uses it. Held as UTF-8.
#pragma once
#include <cstdint>
#include <string>

#include "core/templates/vector.h"

class CharString {
 public:
  explicit CharString(std::string data) : data_(std::move(data)) {}
  const char* get_data() const { return data_.c_str(); }
  int length() const { return static_cast<int>(data_.size()); }

 private:
  std::string data_;
};

class String {
 public:
  String() = default;
  String(const char* utf8) : text_(utf8 ? utf8 : "") {}  // a null text is the empty text, as in the engine
  String(std::string utf8) : text_(std::move(utf8)) {}

  bool operator==(const String& other) const { return text_ == other.text_; }
  bool operator!=(const String& other) const { return text_ != other.text_; }
  String operator+(const String& other) const { return String(text_ + other.text_); }
  String& operator+=(const String& other) {
    text_ += other.text_;
    return *this;
  }
  friend String operator+(const char* left, const String& right) { return String(left) + right; }

  bool is_empty() const { return text_.empty(); }
  int length() const { return static_cast<int>(text_.size()); }
  CharString utf8() const { return CharString(text_); }
  // Pieces between the delimiters; empty pieces are kept only when allow_empty is true.
  Vector<String> split(const String& delimiter, bool allow_empty = true) const;

 private:
  std::string text_;
};

String itos(int64_t value);
