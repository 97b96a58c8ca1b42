// The engine's plain growable array (no copy-on-write), as far as the engine code built here uses it.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

template <typename T>
class LocalVector {
 public:
  void push_back(T value) { items_.push_back(std::move(value)); }
  uint32_t size() const { return static_cast<uint32_t>(items_.size()); }
  bool is_empty() const { return items_.empty(); }
  T& operator[](uint32_t index) { return items_[index]; }
  const T& operator[](uint32_t index) const { return items_[index]; }
  void clear() { items_.clear(); }

 private:
  std::vector<T> items_;
};
