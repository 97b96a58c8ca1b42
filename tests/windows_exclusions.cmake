# Tests that cannot run on Windows (read by windows_tests.cmake): "program" "Suite.Test" "reason".
list(APPEND QUILLMERE_NOT_ON_WINDOWS
)
