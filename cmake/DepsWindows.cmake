# The Windows counterpart of Deps.cmake, for builds with a mingw-w64 toolchain file
# (cmake/toolchains/mingw-*.cmake): the same targets, made from the libraries that the set-up
# cross-builds into QUILLMERE_DEPS_DIR/windows-<processor>.
#
# Linked into the extension (nothing of theirs has to sit beside it):
#   deps::opus, deps::rnnoise   static libraries
#   deps::miniaudio             compiled here with its Windows back ends (WASAPI first, DirectSound, WinMM, Null)
#   deps::miniaudio_null_device the same with only its Null device, for tests
# Linked at load time:
#   deps::openal                OpenAL32.dll (LGPL: always linked dynamically), copied beside the programs
# Headers only, as on Linux: deps::whisper_headers, deps::onnxruntime_headers, nlohmann_json::nlohmann_json.
#
# Run-time paths for tests and tools, as on Linux:
#   QUILLMERE_WHISPER_DIR, QUILLMERE_ORT_LIBRARY, QUILLMERE_JFK_MP3, QUILLMERE_SILERO_ONNX,
#   QUILLMERE_OPENAL_LIB_DIR, and QUILLMERE_SPEECH_LIBRARIES ("from:to" pairs of the speech folder)
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/WindowsBuild.cmake)

set(QUILLMERE_WINDOWS_DEPS_DIR "${QUILLMERE_WINDOWS_PREFIX}")
set(_win_include "${QUILLMERE_WINDOWS_DEPS_DIR}/include")
set(_win_lib "${QUILLMERE_WINDOWS_DEPS_DIR}/lib")
set(_win_bin "${QUILLMERE_WINDOWS_DEPS_DIR}/bin")
# The data files are the same on every system: the Linux prefix has them.

set(QUILLMERE_WHISPER_DIR "${_win_bin}")
set(QUILLMERE_ORT_LIBRARY "${_win_bin}/onnxruntime.dll")
# No runtime for i386 answers the API table the commentary voice asks for (30): the one that exists
# answers up to 28. Its folder serves the test of the speaker's refusal; the tests that need a working
# runtime do not run (tests/windows_i386_exclusions.cmake), and the package has no runtime to offer.
if(QUILLMERE_WINDOWS_ARCH STREQUAL "i686")
  set(QUILLMERE_ORT_OLDER_THAN_30_DIR "${_win_bin}")
endif()
set(QUILLMERE_JFK_MP3 "${QUILLMERE_DEPS_DIR}/share/jfk.mp3")
set(QUILLMERE_SILERO_ONNX "${QUILLMERE_DEPS_DIR}/share/silero_vad.onnx")
set(QUILLMERE_OPENAL_LIB_DIR "${_win_bin}")
set(QUILLMERE_SPEECH_LIBRARIES
    "whisper.dll:whisper.dll" "ggml.dll:ggml.dll" "ggml-base.dll:ggml-base.dll" "ggml-cpu.dll:ggml-cpu.dll")

quillmere_require_files("${QUILLMERE_WINDOWS_DEPS_DIR}"
    "${_win_include}/opus/opus.h" "${_win_include}/AL/al.h" "${_win_include}/AL/alc.h" "${_win_include}/rnnoise.h"
    "${_win_include}/whisper.h" "${_win_include}/ggml.h" "${_win_include}/gtest/gtest.h"
    "${_win_lib}/libopus.a" "${_win_lib}/librnnoise.a" "${_win_lib}/libOpenAL32.dll.a" "${_win_lib}/libgtest.a"
    "${_win_bin}/OpenAL32.dll" "${_win_bin}/whisper.dll" "${_win_bin}/ggml.dll" "${_win_bin}/ggml-base.dll"
    "${_win_bin}/ggml-cpu.dll" "${QUILLMERE_ORT_LIBRARY}"
    "${_win_include}/miniaudio.h" "${_win_include}/onnxruntime/onnxruntime_c_api.h" "${_win_include}/nlohmann/json.hpp"
    "${QUILLMERE_JFK_MP3}" "${QUILLMERE_SILERO_ONNX}")

# GoogleTest is found in the prefix, which the toolchain file puts first among the search roots.

add_library(deps::opus STATIC IMPORTED GLOBAL)
set_target_properties(deps::opus PROPERTIES
  IMPORTED_LOCATION "${_win_lib}/libopus.a"
  INTERFACE_INCLUDE_DIRECTORIES "${_win_include}/opus")

add_library(deps::rnnoise STATIC IMPORTED GLOBAL)
set_target_properties(deps::rnnoise PROPERTIES
  IMPORTED_LOCATION "${_win_lib}/librnnoise.a"
  INTERFACE_INCLUDE_DIRECTORIES "${_win_include}")

add_library(deps::openal SHARED IMPORTED GLOBAL)
set_target_properties(deps::openal PROPERTIES
  IMPORTED_LOCATION "${_win_bin}/OpenAL32.dll"
  IMPORTED_IMPLIB "${_win_lib}/libOpenAL32.dll.a"
  INTERFACE_INCLUDE_DIRECTORIES "${_win_include}")
# Programs find the DLLs they import in their own folder.
file(COPY "${_win_bin}/OpenAL32.dll" DESTINATION "${CMAKE_BINARY_DIR}/bin")

# miniaudio's Windows back ends for the library the game loads; only its Null device for the tests
# that need a device that never fails, as on Linux.
set(_quillmere_deps_include "${_win_include}")
set(_quillmere_miniaudio_fixed_dir "${_win_include}")  # the Linux fixes are to its PulseAudio back end
quillmere_miniaudio(miniaudio MA_ENABLE_WASAPI MA_ENABLE_DSOUND MA_ENABLE_WINMM MA_ENABLE_NULL)
add_library(deps::miniaudio ALIAS miniaudio)
quillmere_miniaudio(miniaudio_null_device MA_ENABLE_NULL)
add_library(deps::miniaudio_null_device ALIAS miniaudio_null_device)

add_library(deps::whisper_headers INTERFACE IMPORTED GLOBAL)
set_target_properties(deps::whisper_headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_win_include}")

add_library(deps::onnxruntime_headers INTERFACE IMPORTED GLOBAL)
set_target_properties(deps::onnxruntime_headers PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${_win_include}/onnxruntime")

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_win_include}")
# find_package(nlohmann_json) elsewhere finds the target above through this stub package.
set(_json_package "${CMAKE_BINARY_DIR}/windows_packages/nlohmann_json")
file(WRITE "${_json_package}/nlohmann_jsonConfig.cmake" "# The header-only target is made by DepsWindows.cmake.\n")
file(WRITE "${_json_package}/nlohmann_jsonConfigVersion.cmake"
     "set(PACKAGE_VERSION 3)\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n")
set(nlohmann_json_DIR "${_json_package}" CACHE PATH "" FORCE)
