# `cmake --build <dir> --target windows_package`: what a game developer takes for Windows, laid out in
# <dir>/package/quillmere_audio-windows-<arch>: the extension DLL and the real third-party DLLs it
# links or that the scripts point at, none of our stand-ins. Steam Audio's phonon.dll and NVDA's
# controller client come from their makers.
# The folder is the game's res://bin/:
#   quillmere_audio.gdextension (the engine's descriptor), libquillmere_audio.windows.template_release.<arch>.dll,
#   OpenAL32.dll
#   speech/       whisper.dll and the ggml libraries (VoiceListener.open's folder)
#   commentary/   onnxruntime.dll (CommentarySpeaker.open's folder, with the voice's models)
get_target_property(_extension_name quillmere_audio OUTPUT_NAME)
string(REGEX REPLACE ".*\\.template_release\\." "" _arch "${_extension_name}")
set(_package ${CMAKE_BINARY_DIR}/package/quillmere_audio-windows-${_arch})
set(_speech_copies "")
foreach(_pair IN LISTS QUILLMERE_SPEECH_LIBRARIES)
  string(REPLACE ":" ";" _pair "${_pair}")
  list(GET _pair 0 _from)
  list(GET _pair 1 _to)
  list(APPEND _speech_copies COMMAND ${CMAKE_COMMAND} -E copy ${QUILLMERE_WHISPER_DIR}/${_from} ${_package}/speech/${_to})
endforeach()
# For i386 no runtime exists that the voice accepts (DepsWindows.cmake): its commentary folder is
# left for one, rather than given a runtime that open would refuse.
set(_runtime_copy COMMAND ${CMAKE_COMMAND} -E copy ${QUILLMERE_ORT_LIBRARY} ${_package}/commentary/onnxruntime.dll)
if(QUILLMERE_ORT_OLDER_THAN_30_DIR)
  set(_runtime_copy "")
endif()
add_custom_target(windows_package
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_package}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_package}/speech ${_package}/commentary
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/package/quillmere_audio.gdextension
    $<TARGET_FILE:quillmere_audio> $<TARGET_FILE:deps::openal> ${_package}
  ${_speech_copies}
  ${_runtime_copy}
  DEPENDS quillmere_audio
  COMMENT "Laying out the Windows package in ${_package}"
  VERBATIM)
