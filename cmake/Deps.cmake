# Imports the libraries that scripts/setup.sh installs into QUILLMERE_DEPS_DIR.
#
# Linked at load time:
#   deps::opus       the system libopus (pkg-config)
#   deps::openal     OpenAL Soft, shared (LGPL: always linked dynamically)
#   deps::rnnoise    RNNoise with its built-in model, shared
#   deps::miniaudio  alias of the static library `miniaudio`, compiled here with the system's back ends
#   deps::miniaudio_null_device  the same with only its Null device, for tests
# Headers only (the libraries are opened with dlopen at run time, never linked):
#   deps::whisper_headers      whisper.h, ggml*.h
#   deps::onnxruntime_headers  onnxruntime_c_api.h and friends
# And nlohmann_json::nlohmann_json from the system.
#
# Run-time paths, for tests and tools:
#   QUILLMERE_WHISPER_DIR     folder holding libwhisper.so.1 and the libggml*.so.0
#   QUILLMERE_ORT_LIBRARY     path of libonnxruntime.so.1
#   QUILLMERE_JFK_MP3         11 s of English speech (mp3)
#   QUILLMERE_SILERO_ONNX     a real ONNX model (Silero VAD)
#   QUILLMERE_OPENAL_LIB_DIR  folder holding libopenal.so.1 and librnnoise.so
#   QUILLMERE_SPEECH_LIBRARIES  "from:to" pairs: the whisper libraries of QUILLMERE_WHISPER_DIR as the
#                               speech folder holds them
include_guard(GLOBAL)

# scripts/setup.sh reads the same environment variable; follow it unless the
# cache variable was pointed somewhere else than the default.
if(DEFINED ENV{QUILLMERE_DEPS_DIR} AND (NOT QUILLMERE_DEPS_DIR OR QUILLMERE_DEPS_DIR STREQUAL "${CMAKE_SOURCE_DIR}/.deps"))
  get_filename_component(_quillmere_env_deps "$ENV{QUILLMERE_DEPS_DIR}" ABSOLUTE BASE_DIR "${CMAKE_SOURCE_DIR}")
  set(QUILLMERE_DEPS_DIR "${_quillmere_env_deps}" CACHE PATH "dependency prefix made by scripts/setup.sh" FORCE)
endif()
set(QUILLMERE_DEPS_DIR "${CMAKE_SOURCE_DIR}/.deps" CACHE PATH "dependency prefix made by scripts/setup.sh")

# quillmere_require_files(PREFIX FILE...): stops the configure, naming every file that is missing,
# when a prefix that scripts/setup.sh makes is incomplete.
function(quillmere_require_files prefix)
  set(_missing "")
  foreach(_file IN LISTS ARGN)
    if(NOT EXISTS "${_file}")
      list(APPEND _missing "${_file}")
    endif()
  endforeach()
  if(_missing)
    list(JOIN _missing "\n  " _missing_text)
    message(FATAL_ERROR
      "The dependency prefix ${prefix} is incomplete; not found:\n"
      "  ${_missing_text}\n"
      "Run scripts/setup.sh again to complete it.")
  endif()
endfunction()

# quillmere_miniaudio(target definitions...): miniaudio's implementation with the given back ends,
# from the header in _quillmere_miniaudio_fixed_dir (else the one in _quillmere_deps_include).
function(quillmere_miniaudio target)
  add_library(${target} STATIC "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/miniaudio_impl.c")
  target_include_directories(${target} BEFORE PRIVATE "${_quillmere_miniaudio_fixed_dir}")
  target_include_directories(${target} SYSTEM PUBLIC "${_quillmere_deps_include}")
  target_compile_definitions(${target} PRIVATE MA_ENABLE_ONLY_SPECIFIC_BACKENDS ${ARGN})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_link_libraries(${target} PUBLIC dl pthread m)
endfunction()

# A Windows build (mingw-w64 toolchain file) takes the same targets from the cross-built prefix.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/DepsWindows.cmake)
  return()
endif()

set(_quillmere_deps_include "${QUILLMERE_DEPS_DIR}/include")
set(_quillmere_deps_lib "${QUILLMERE_DEPS_DIR}/lib")

set(QUILLMERE_WHISPER_DIR "${QUILLMERE_DEPS_DIR}/whisper")
set(QUILLMERE_ORT_LIBRARY "${QUILLMERE_DEPS_DIR}/onnxruntime/libonnxruntime.so.1")
set(QUILLMERE_JFK_MP3 "${QUILLMERE_DEPS_DIR}/share/jfk.mp3")
set(QUILLMERE_SILERO_ONNX "${QUILLMERE_DEPS_DIR}/share/silero_vad.onnx")
set(QUILLMERE_OPENAL_LIB_DIR "${_quillmere_deps_lib}")
set(QUILLMERE_SPEECH_LIBRARIES "libwhisper.so.1:whisper.dll" "libggml-cpu.so.0:ggml-cpu.dll" "libggml.so.0:libggml.so.0"
                               "libggml-base.so.0:libggml-base.so.0" "libggml-cpu.so.0:libggml-cpu.so.0")

if(NOT IS_DIRECTORY "${QUILLMERE_DEPS_DIR}")
  message(FATAL_ERROR
    "No dependency prefix at ${QUILLMERE_DEPS_DIR}.\n"
    "Run scripts/setup.sh (as root on a fresh machine) to install the dependencies there, "
    "or point QUILLMERE_DEPS_DIR at a prefix it made.")
endif()

quillmere_require_files("${QUILLMERE_DEPS_DIR}"
    "${_quillmere_deps_lib}/libopenal.so.1"
    "${_quillmere_deps_lib}/librnnoise.so"
    "${_quillmere_deps_include}/AL/al.h"
    "${_quillmere_deps_include}/AL/alc.h"
    "${_quillmere_deps_include}/rnnoise.h"
    "${_quillmere_deps_include}/miniaudio.h"
    "${_quillmere_deps_include}/whisper.h"
    "${_quillmere_deps_include}/ggml.h"
    "${_quillmere_deps_include}/onnxruntime/onnxruntime_c_api.h"
    "${QUILLMERE_WHISPER_DIR}/libwhisper.so.1"
    "${QUILLMERE_WHISPER_DIR}/libggml.so.0"
    "${QUILLMERE_WHISPER_DIR}/libggml-base.so.0"
    "${QUILLMERE_WHISPER_DIR}/libggml-cpu.so.0"
    "${QUILLMERE_ORT_LIBRARY}"
    "${QUILLMERE_JFK_MP3}"
    "${QUILLMERE_SILERO_ONNX}")

# Test executables must find libopenal and librnnoise without LD_LIBRARY_PATH.
list(APPEND CMAKE_BUILD_RPATH "${_quillmere_deps_lib}")

find_package(PkgConfig REQUIRED)
pkg_check_modules(QUILLMERE_OPUS REQUIRED IMPORTED_TARGET GLOBAL opus)
add_library(deps::opus ALIAS PkgConfig::QUILLMERE_OPUS)

add_library(deps::openal SHARED IMPORTED GLOBAL)
set_target_properties(deps::openal PROPERTIES
  IMPORTED_LOCATION "${_quillmere_deps_lib}/libopenal.so.1"
  IMPORTED_SONAME "libopenal.so.1"
  INTERFACE_INCLUDE_DIRECTORIES "${_quillmere_deps_include}")

add_library(deps::rnnoise SHARED IMPORTED GLOBAL)
set_target_properties(deps::rnnoise PROPERTIES
  IMPORTED_LOCATION "${_quillmere_deps_lib}/librnnoise.so"
  IMPORTED_SONAME "librnnoise.so"
  INTERFACE_INCLUDE_DIRECTORIES "${_quillmere_deps_include}")

# Third-party code: compiled without our warning flags; its header is a system
# header for everyone who includes it.
#
# miniaudio's PulseAudio back end, as released, has two faults that a sound server going away brings
# out, and both are fixed in the copy of its implementation compiled here:
# - a lookup of a sink that is no longer there (a device name asked for as its sink is unloaded, or
#   with no sink left at all) hands its callback a null record, which it reads: a crash;
# - ma_device_uninit of a device whose server died waits for the device's thread, which sleeps in the
#   server's main loop with nothing left to wake it: the close never returns. The close now wakes that
#   loop as a stop does.
set(_quillmere_miniaudio_header "${_quillmere_deps_include}/miniaudio.h")
set(_quillmere_miniaudio_fixed_dir "${CMAKE_BINARY_DIR}/miniaudio_fixed")
file(READ "${_quillmere_miniaudio_header}" _ma_text)
set(_ma_original "${_ma_text}")
string(REPLACE "    if (endOfList > 0) {\n        return;\n    }"
               "    if (endOfList != 0 || pInfo == NULL) {\n        return;\n    }" _ma_text "${_ma_text}")
set(_ma_after_lookup "${_ma_text}")
string(REPLACE
  "        ma_event_signal(&pDevice->wakeupEvent);\n        ma_thread_wait(&pDevice->thread);"
  "        ma_event_signal(&pDevice->wakeupEvent);\n        if (pDevice->pContext->callbacks.onDeviceDataLoopWakeup != NULL) {\n            pDevice->pContext->callbacks.onDeviceDataLoopWakeup(pDevice);\n        }\n        ma_thread_wait(&pDevice->thread);"
  _ma_text "${_ma_text}")
if(_ma_after_lookup STREQUAL _ma_original OR _ma_text STREQUAL _ma_after_lookup)
  message(WARNING "miniaudio.h is not the release these fixes were made for; it is compiled unchanged")
endif()
file(WRITE "${_quillmere_miniaudio_fixed_dir}/miniaudio.h.new" "${_ma_text}")
configure_file("${_quillmere_miniaudio_fixed_dir}/miniaudio.h.new" "${_quillmere_miniaudio_fixed_dir}/miniaudio.h" COPYONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_quillmere_miniaudio_header}")

# The system's own sound: a PulseAudio server first, then ALSA. miniaudio keeps the first back end
# whose context starts, and ALSA's starts without a card, so the Null device is reached only where
# neither library loads; with no server and no card, opening the device fails (on Windows miniaudio
# picks WASAPI).
quillmere_miniaudio(miniaudio MA_ENABLE_PULSEAUDIO MA_ENABLE_ALSA MA_ENABLE_NULL)
add_library(deps::miniaudio ALIAS miniaudio)
# Only the Null device, which keeps real device-thread timing and never fails: for the tests that need
# a device that is always there, whatever sound the machine has.
quillmere_miniaudio(miniaudio_null_device MA_ENABLE_NULL)
add_library(deps::miniaudio_null_device ALIAS miniaudio_null_device)

add_library(deps::whisper_headers INTERFACE IMPORTED GLOBAL)
set_target_properties(deps::whisper_headers PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${_quillmere_deps_include}")

add_library(deps::onnxruntime_headers INTERFACE IMPORTED GLOBAL)
set_target_properties(deps::onnxruntime_headers PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${_quillmere_deps_include}/onnxruntime")

find_package(nlohmann_json 3 REQUIRED)
