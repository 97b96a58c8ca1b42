// The interface functions the stand-in implements, declared with exactly the signatures of the shared
// interface declarations (a definition that differs does not link), plus a few the binding layer does
// not look up but an extension may, declared from the engine's published description.
#pragma once
#include "gdextension/interface.h"

namespace godot_engine::implementation {

#define QUILLMERE_INTERFACE_FUNCTION(m_type, m_name, m_return, ...) m_return m_name(__VA_ARGS__);
#include "gdextension/interface_functions.inc"
#undef QUILLMERE_INTERFACE_FUNCTION

// Beyond the binding layer's list; each is named in the lookup table by hand (interface_table.cpp).
void string_new_with_latin1_chars(GDExtensionUninitializedStringPtr r_dest, const char* p_contents);
void string_new_with_utf8_chars(GDExtensionUninitializedStringPtr r_dest, const char* p_contents);
void string_new_with_latin1_chars_and_len(GDExtensionUninitializedStringPtr r_dest, const char* p_contents,
                                          GDExtensionInt p_size);
void string_new_with_utf8_chars_and_len(GDExtensionUninitializedStringPtr r_dest, const char* p_contents,
                                        GDExtensionInt p_size);
void string_new_with_utf16_chars_and_len(GDExtensionUninitializedStringPtr r_dest, const char16_t* p_contents,
                                         GDExtensionInt p_char_count);
void string_operator_plus_eq_cstr(GDExtensionStringPtr p_self, const char* p_b);
void string_operator_plus_eq_char(GDExtensionStringPtr p_self, char32_t p_b);
GDExtensionInt string_resize(GDExtensionStringPtr p_self, GDExtensionInt p_resize);
void string_name_new_with_utf8_chars(GDExtensionUninitializedStringNamePtr r_dest, const char* p_contents);
void string_name_new_with_utf8_chars_and_len(GDExtensionUninitializedStringNamePtr r_dest, const char* p_contents,
                                             GDExtensionInt p_size);

}  // namespace godot_engine::implementation
