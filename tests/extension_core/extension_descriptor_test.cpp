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

// The Windows library imports OpenAL Soft and Steam Audio (the Windows builds also check the DLL's
// own import table against this section): an exported game must carry both beside its executable.
TEST(ExtensionDescriptor, EachWindowsBuildCarriesOpenAlAndSteamAudioBesideTheExecutable) {
  const std::string text = descriptor_text();
  const size_t section = text.find("\n[dependencies]\n");
  ASSERT_NE(section, std::string::npos);
  for (const char* build : {"windows.x86_64", "windows.x86_32"}) {
    const size_t entry = text.find("\n" + std::string(build) + " = {", section);
    ASSERT_NE(entry, std::string::npos) << build;
    const std::string listed = text.substr(entry, text.find('}', entry) - entry);
    for (const char* dll : {"\"res://bin/OpenAL32.dll\" : \"\"", "\"res://bin/phonon.dll\" : \"\""})
      EXPECT_NE(listed.find(dll), std::string::npos) << build << " lacks " << dll;
  }
}

}  // namespace
