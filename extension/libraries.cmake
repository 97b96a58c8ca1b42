# Libraries the script classes link at load time, one line per class that needs them.
target_link_libraries(quillmere_audio PRIVATE deps::opus)
target_link_libraries(quillmere_audio PRIVATE deps::rnnoise deps::miniaudio)
# VoiceListener: miniaudio capture; whisper's header only (whisper.dll is loaded at run time).
target_link_libraries(quillmere_audio PRIVATE deps::miniaudio deps::whisper_headers)
target_link_libraries(quillmere_audio PRIVATE deps::openal)
target_link_libraries(quillmere_audio PRIVATE deps::onnxruntime_headers)  # CommentarySpeaker: loaded at run time
target_link_libraries(quillmere_audio PRIVATE phonon deps::miniaudio)
