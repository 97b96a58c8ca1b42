# Tests that cannot run on Windows (read by windows_tests.cmake): "program" "Suite.Test" "reason",
# the reason without semicolons (CMake would split it).
# Each needs a part of the platform that only the Linux simulation of the Windows API can set up.
set(_no_failing_calls "needs a system call to fail on request, which only the simulated API can be told to do")
set(_no_chosen_processor "needs CPUID and XGETBV to describe a chosen processor: Windows answers for the real one")
set(_no_keyboard_records
    "needs key records from a keyboard device: Windows makes them for a real keyboard only (a program's \
SendInput gives records without a device), and wine gives SendInput's records its own keyboard's device, \
so under wine neither kind can be made as Windows makes it")
set(_no_com_bookkeeping
    "counts CoInitializeEx calls or live BSTRs, which only the simulated COM keeps (the real one does not say)")

# Test programs that are not built for Windows at all: "program" "reason".
set(QUILLMERE_PROGRAMS_NOT_ON_WINDOWS
  openal_backend_sound_server_test "plays through a private PulseAudio server of its own: Linux's sound system"
  steam_audio_real_device_test "plays through a private PulseAudio server of its own: Linux's sound system"
)

list(APPEND QUILLMERE_NOT_ON_WINDOWS
  quillmere_audio_native_test "BothCallPaths/QuillmereAudioNativeTest.AFailedMemoryQueryOnlyDropsItsKey/Variant"
    "${_no_failing_calls}"
  quillmere_audio_native_test "BothCallPaths/QuillmereAudioNativeTest.AFailedMemoryQueryOnlyDropsItsKey/Pointer"
    "${_no_failing_calls}"
  quillmere_audio_native_test "BothCallPaths/QuillmereAudioNativeTest.ArchitectureCodesMapToTheirNames/Variant"
    "needs GetNativeSystemInfo to report a chosen architecture: Windows reports the real one"
  quillmere_audio_native_test "BothCallPaths/QuillmereAudioNativeTest.ArchitectureCodesMapToTheirNames/Pointer"
    "needs GetNativeSystemInfo to report a chosen architecture: Windows reports the real one"

  voice_listener_test "ProcessorCheck.FeaturesFollowTheRegistersAndTheSavedState" "${_no_chosen_processor}"
  voice_listener_test "ProcessorCheck.ABackEndBuiltForMoreThanTheProcessorHasIsRefused" "${_no_chosen_processor}"
  voice_listener_test "VoiceListenerStates.AnOldProcessorRefusalLeavesTheListenerClosed" "${_no_chosen_processor}"

  screen_reader_test "ScreenReaderTest.NvdaLoadedButNotRunningLeavesSpeechToJawsYetCancelStillReachesNvda"
    "${_no_com_bookkeeping}"
  screen_reader_test "ScreenReaderTest.AFailedSayStringReleasesTheObjectAndTheNextSpeechMakesANewOneWithoutNewCom"
    "${_no_com_bookkeeping}"
  screen_reader_test "ScreenReaderTest.AThreadInAnotherApartmentStillGetsJawsAndIsAskedAgainAtTheNextCreation"
    "${_no_com_bookkeeping}"
  screen_reader_test "ScreenReaderTest.WhichAndTheReaderTestsFollowWhatRunsAtThatMoment"
    "one case needs SystemParametersInfoW to fail: ${_no_failing_calls}"

  raw_keyboard_test "RawKeyboardTest.RecordsAreFilteredFoldedAndCountedOncePerPress" "${_no_keyboard_records}"
  raw_keyboard_test "RawKeyboardTest.FakeShiftAndOverrunRecordsChangeNothing" "${_no_keyboard_records}"
  raw_keyboard_test "RawKeyboardTest.AGreyArrowWithItsFakeShiftsIsOnePress" "${_no_keyboard_records}"
  raw_keyboard_test "RawKeyboardTest.CountingTypedKeysActsOnTheNextRecord" "${_no_keyboard_records}"
  raw_keyboard_test "RawKeyboardTest.RecordsThatArriveWhileAnotherProgramIsInFrontAreDropped" "${_no_keyboard_records}"
  raw_keyboard_test "RawKeyboardTest.ReadingWhileAnotherProgramIsInFrontClearsEveryKey" "${_no_keyboard_records}"
  raw_keyboard_test "RawKeyboardTest.AKeyReleasedBehindAnotherProgramReadsDownUntilItsNextRelease"
    "${_no_keyboard_records}"
  raw_keyboard_test "RawKeyboardTest.OutOfRangeCodesAndAKeyboardNotStartedReadUp" "${_no_keyboard_records}"
  raw_keyboard_test "RawKeyboardTest.TheLastStartedKeyboardGetsTheRecordsAndFreeingEitherStopsBoth"
    "${_no_keyboard_records}"
  raw_keyboard_test "RawKeyboardTest.ARefusedRegistrationLeavesNoWindowAndStartMayBeTriedAgain"
    "needs RegisterRawInputDevices to refuse: ${_no_failing_calls}"
  raw_keyboard_test "RawKeyboardTest.ARecordThatCannotBeReadIsDropped"
    "needs GetRawInputData to fail: ${_no_failing_calls}"
  raw_keyboard_host_test "RawKeyboardHost.KeysStruckInAScriptArriveWithTheNextTurnOfTheMainLoop"
    "the host's key steps strike keys of a keyboard device: ${_no_keyboard_records}"
  call_script_test "CallScript.AStepMarkedWithinMsIsAskedAgainUntilItsResultIsAsExpected"
    "its marked step waits for a key struck by the host's key steps: ${_no_keyboard_records}"
)
