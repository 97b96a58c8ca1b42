# Libraries the script classes link at load time, one line per class that needs them.
target_link_libraries(quillmere_audio PRIVATE deps::opus)
target_link_libraries(quillmere_audio PRIVATE deps::rnnoise deps::miniaudio)
