/*
 * Answers interface lookups by name from tables that macros build out of the shared declaration
 * lists. One table pairs the interface's names with stubs that print the name and abort; another
 * holds the working functions. The lookup table starts as a copy of the stubs and then has the
 * working entries written over it, so a listed name gives a callable pointer and an unknown one
 * gives null. The tables are function-local statics, built on first use and only read afterwards.
 */
#include "interface_table.hpp"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <unordered_map>

#include "interface_functions.hpp"

namespace godot_engine {

namespace {

using FunctionTable = std::unordered_map<std::string, GDExtensionInterfaceFunctionPtr>;

[[noreturn]] void fail_unimplemented(const char* name) {
  std::fprintf(stderr, "engine stand-in: interface function %s is not implemented\n", name);
  std::fflush(stderr);
  std::abort();
}

// One function per name, so that the failure says which function was called.
#define QUILLMERE_INTERFACE_NAME(m_name) \
  void unimplemented_##m_name() { fail_unimplemented(#m_name); }
#include "gdextension/interface_names.inc"
#undef QUILLMERE_INTERFACE_NAME

// The erased pointer must be cast back to the function's own type before it is called; the table
// keeps no record of that type.
template <typename F>
GDExtensionInterfaceFunctionPtr as_entry(F function) {
  return reinterpret_cast<GDExtensionInterfaceFunctionPtr>(function);
}

// Each entry is taken through the interface's own function type, so a signature that differs from
// the shared declaration does not compile.
const FunctionTable& implemented() {
  // The entries written by hand after the include are taken without a cast to an interface type,
  // so a change to one of their signatures is not checked here.
  static const FunctionTable table = {
#define QUILLMERE_INTERFACE_FUNCTION(m_type, m_name, m_return, ...) \
  {#m_name, as_entry(static_cast<m_type>(&implementation::m_name))},
#include "gdextension/interface_functions.inc"
#undef QUILLMERE_INTERFACE_FUNCTION
      {"string_new_with_latin1_chars", as_entry(&implementation::string_new_with_latin1_chars)},
      {"string_new_with_utf8_chars", as_entry(&implementation::string_new_with_utf8_chars)},
      {"string_new_with_latin1_chars_and_len", as_entry(&implementation::string_new_with_latin1_chars_and_len)},
      {"string_new_with_utf8_chars_and_len", as_entry(&implementation::string_new_with_utf8_chars_and_len)},
      {"string_new_with_utf16_chars_and_len", as_entry(&implementation::string_new_with_utf16_chars_and_len)},
      {"string_operator_plus_eq_cstr", as_entry(&implementation::string_operator_plus_eq_cstr)},
      {"string_operator_plus_eq_char", as_entry(&implementation::string_operator_plus_eq_char)},
      {"string_resize", as_entry(&implementation::string_resize)},
      {"string_name_new_with_utf8_chars", as_entry(&implementation::string_name_new_with_utf8_chars)},
      {"string_name_new_with_utf8_chars_and_len", as_entry(&implementation::string_name_new_with_utf8_chars_and_len)},
  };
  return table;
}

const FunctionTable& interface_names() {
  static const FunctionTable table = {
#define QUILLMERE_INTERFACE_NAME(m_name) {#m_name, as_entry(&unimplemented_##m_name)},
#include "gdextension/interface_names.inc"
#undef QUILLMERE_INTERFACE_NAME
  };
  return table;
}

// Every implemented name must be one the interface has: a misspelt one would never be found.
const FunctionTable& lookup_table() {
  static const FunctionTable table = [] {
    FunctionTable all = interface_names();
    for (const auto& [name, function] : implemented()) {
      // This check has to come before the assignment, because operator[] would quietly add an
      // unknown name to the table.
      if (!all.count(name)) {
        std::fprintf(stderr, "engine stand-in: %s is not a function of the engine's interface\n", name.c_str());
        std::abort();
      }
      all[name] = function;
    }
    return all;
  }();
  return table;
}

}  // namespace

// The name must not be null, since a std::string key is built from it.
GDExtensionInterfaceFunctionPtr interface_function(const char* name) {
  const FunctionTable& table = lookup_table();
  const auto it = table.find(name);
  return it == table.end() ? nullptr : it->second;
}

std::vector<std::string> unimplemented_interface_functions() {
  // The set sorts the names, so the result does not follow the hash table's order.
  std::set<std::string> names;
  for (const auto& entry : interface_names())
    if (!implemented().count(entry.first)) names.insert(entry.first);
  return {names.begin(), names.end()};
}

}  // namespace godot_engine
