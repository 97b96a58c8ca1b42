// File paths in the host, the same on Linux and Windows: UTF-8 text in the call script and in engine
// strings, std::filesystem everywhere else.
#pragma once
#include <filesystem>
#include <string>

namespace godot_host {

std::filesystem::path path_from_utf8(const std::string& text);
std::string utf8_from_path(const std::filesystem::path& path);
// The folder of the running host program; files that ship beside it are looked up there.
std::filesystem::path folder_of_this_program();
// A call-script path: relative paths are taken from the script's folder, absolute ones stay as they are.
std::string resolve_script_path(const std::filesystem::path& script_folder, const std::string& text);

}  // namespace godot_host
