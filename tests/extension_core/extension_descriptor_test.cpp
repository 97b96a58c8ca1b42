// The sample extension descriptor that the game package carries names the entry the engine calls and
// the library file this build makes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string descriptor_text() {
  std::ifstream in(QUILLMERE_DESCRIPTOR_PATH);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ExtensionDescriptor, NamesTheEntrySymbolAndTheLibraryOfThisBuild) {
  const std::string text = descriptor_text();
  ASSERT_FALSE(text.empty()) << QUILLMERE_DESCRIPTOR_PATH;
  EXPECT_NE(text.find("\nentry_symbol = \"quillmere_audio_library_init\"\n"), std::string::npos);
#if defined(_WIN32)
  const std::string this_build = sizeof(void*) == 8 ? "windows.release.x86_64" : "windows.release.x86_32";
#else
  const std::string this_build = "linux.x86_64";
#endif
  EXPECT_NE(text.find("\n" + this_build + " = \"res://bin/" + QUILLMERE_LIBRARY_FILE + "\"\n"), std::string::npos);
  for (const char* build : {"windows.release.x86_64 = \"res://bin/libquillmere_audio.windows.template_release.x86_64.dll\"",
                            "windows.release.x86_32 = \"res://bin/libquillmere_audio.windows.template_release.x86_32.dll\""})
    EXPECT_NE(text.find(build), std::string::npos) << build;
}

}  // namespace
