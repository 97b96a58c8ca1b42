// The wrappers every script class derives from: Wrapped, Object, RefCounted, and GDCLASS.
#pragma once
#include <cstdint>

#include "godot_cpp/variant/variant.hpp"

namespace godot {

class ClassDB;

class Wrapped {
 public:
  // Asked by the engine side of the binding; the binding layer's wrappers of engine classes say false.
  virtual bool _is_extension_class() const { return true; }
  virtual ~Wrapped();

  GDExtensionObjectPtr _owner = nullptr;
  static const char* get_class_static() { return "Wrapped"; }

 protected:
  Wrapped();

 private:
  // Owned property list; stays empty because no class declares properties.
  GDExtensionPropertyInfo* plist_ = nullptr;
  uint32_t plist_size_ = 0;
};

class Object : public Wrapped {
 public:
  static const char* get_class_static() { return "Object"; }
  uint64_t get_instance_id() const;
};

class RefCounted : public Object {
 public:
  static const char* get_class_static() { return "RefCounted"; }
};

namespace internal {
// What the create-instance callback hands the base constructor of the next instance on this thread.
struct CreationHandOver {
  const StringName* class_name = nullptr;
  const GDExtensionInstanceBindingCallbacks* callbacks = nullptr;
};
void set_creation_hand_over(const CreationHandOver& hand_over);
}  // namespace internal

}  // namespace godot

#define GDCLASS(m_class, m_inherits)                                                      \
 private:                                                                                 \
  friend class ::godot::ClassDB;                                                          \
                                                                                          \
 public:                                                                                  \
  static const char* get_class_static() { return #m_class; }                              \
  static const char* get_parent_class_static() { return m_inherits::get_class_static(); } \
                                                                                          \
 private:
