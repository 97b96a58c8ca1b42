// The engine's copy-on-write array, as far as the engine code built here uses it: a list that is
// filled by push_back and read by index.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

template <typename T>
class Vector {
 public:
  Vector() = default;
  Vector(std::initializer_list<T> values) : items_(values) {}

  bool push_back(T value) {
    items_.push_back(std::move(value));
    return true;
  }
  int64_t size() const { return static_cast<int64_t>(items_.size()); }
  bool is_empty() const { return items_.empty(); }
  const T* ptr() const { return items_.data(); }
  const T& operator[](int64_t index) const { return items_[static_cast<size_t>(index)]; }
  bool has(const T& value) const {
    for (const T& item : items_)
      if (item == value) return true;
    return false;
  }
  bool operator==(const Vector& other) const { return items_ == other.items_; }

 private:
  std::vector<T> items_;
};
