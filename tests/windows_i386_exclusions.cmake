# Tests that cannot run in the Windows i386 build, beyond those of tests/windows_exclusions.cmake
# (read by windows_tests.cmake): "program" "Suite.Test" "reason".
# No ONNX Runtime for i386 answers the API table the commentary voice asks for (30): the speaker's
# tests that open a working runtime cannot run. Its refusal of the real i386 runtime is tested
# (TheRealRuntimeOfThisBuildAnsweringOnlyOlderTablesIsRefused), and the synthesis on its pure pieces
# (commentary_synthesis_test, with this build's own noise).
set(_no_runtime_answering_30
    "needs an ONNX Runtime that answers API table 30: none exists for i386 (the one there answers up to 28)")
foreach(_test IN ITEMS
    CommentarySpeakerOpen.AFolderWithoutTheRuntimeIsNamedAsGivenWithOneSlash
    CommentarySpeakerOpen.AFolderWithOrWithoutTrailingSlashOpensTheSameModels
    CommentarySpeakerOpen.AFolderNamedInAnyScriptOpensAndSpeaksAsAnAsciiOneDoes
    CommentarySpeakerOpen.ASecondOpenChangesNothing
    CommentarySpeakerOpen.AModelThatDoesNotLoadIsNamedWithTheRuntimesMessage
    CommentarySpeakerVoices.OnlyTheProductOfEachShapeIsChecked
    CommentarySpeakerVoices.ReplacingAVoiceChangesTheNextLine
    CommentarySpeakerRequests.SayBeforeOpenReturnsMinusOneAndUsesNoId
    CommentarySpeakerRequests.AnUnknownVoiceUsesUpAnId
    CommentarySpeakerRequests.SpeakersShareOneRisingCounter
    CommentarySpeakerRequests.ResultsComeOnceEachInRequestOrder
    CommentarySpeakerRequests.TheMainThreadNeverWaitsAndForgetWaitingKeepsTheLineInProgress
    CommentarySpeakerRequests.FreeingASpeakerStopsALineOfAnyLengthBetweenTwoModelRuns
    CommentarySpeakerRequests.TheEngineShutdownStopsTheLinesOfEverySpeaker
    CommentarySpeakerSynthesis.TheLineIsTheSeededNoisePlusTheModelsSteps
    CommentarySpeakerSynthesis.SpeedsBelowHalfCountAsHalf
    CommentarySpeakerSynthesis.NoDurationStillRunsOneFrameAndGivesNoSamples
    CommentarySpeakerSynthesis.AShortVocoderOutputIsDeliveredWholeAndFadedAtItsEnd
    CommentarySpeakerSynthesis.ALineWithoutTokensHasNothingToSay
    CommentarySpeakerSynthesis.AModelWithOtherInputsFailsTheLineWithTheRuntimesOwnMessage
    CommentarySpeakerSynthesis.ALineNeedingBuffersOfGigabytesFailsAsTooLongAtOnce)
  list(APPEND QUILLMERE_NOT_ON_WINDOWS commentary_speaker_test "${_test}" "${_no_runtime_answering_30}")
endforeach()
