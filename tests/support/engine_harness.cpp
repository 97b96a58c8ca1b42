/*
 * Gives tests two ways into the extension: in this process through the engine, and in a separate
 * host process that runs a script. The in-process helpers go through engine(), which loads the
 * library on first use, and they turn load, creation and call errors into test failures while
 * still returning a value. For a host run, run_host writes the script to a temporary file and
 * passes its path to run_host_on_file, which starts the host, collects output and errors as one
 * text, and has split_output cut it into lines. Environment and process handling exist twice, once
 * for Windows and once for POSIX, behind the same signatures.
 */
#include "engine_harness.hpp"

#if defined(_WIN32)
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <fstream>
#include <sstream>

namespace quillmere_test {

godot_engine::Engine& engine() {
  // A static initialiser runs once even when loading fails, so the failure is reported only in the
  // test that got here first; later calls return the engine without trying again.
  static bool loaded = [] {
    const bool ok = godot_engine::Engine::get().load(QUILLMERE_EXTENSION_PATH);
    if (!ok) ADD_FAILURE() << "the engine refused the extension library " << QUILLMERE_EXTENSION_PATH;
    return ok;
  }();
  (void)loaded;
  return godot_engine::Engine::get();
}

ObjectRef make(const std::string& class_name) {
  ObjectRef object = engine().create(class_name);
  // A non-fatal check: the caller still receives the empty reference and carries on.
  EXPECT_TRUE(object) << "the engine cannot create " << class_name;
  return object;
}

Variant call(const ObjectRef& object, const std::string& method, const std::vector<Variant>& args, Path path) {
  // Both paths take the same Variant arguments; the choice only decides which of the engine's call
  // routes is exercised.
  auto outcome = path == Path::Variant ? engine().call(object, method, args) : engine().ptrcall(object, method, args);
  EXPECT_TRUE(outcome.ok()) << object.class_name() << "::" << method << ": " << outcome.error;
  return outcome.value;
}

Variant call_static(const std::string& class_name, const std::string& method, const std::vector<Variant>& args,
                    Path path) {
  auto outcome = engine().call_static(class_name, method, args, path == Path::Pointer);
  EXPECT_TRUE(outcome.ok()) << class_name << "::" << method << ": " << outcome.error;
  return outcome.value;
}

std::vector<std::string> take_printed(godot_engine::PrintRecord::Kind kind) {
  std::vector<std::string> out;
  // Taking empties the record for all kinds, so texts of other kinds are dropped here. A second
  // call for another kind finds only what was printed in between.
  for (const auto& p : engine().take_prints())
    if (p.kind == kind) out.push_back(p.text);
  return out;
}

void forget_printed() { engine().take_prints(); }

godot::Dictionary dict(const Variant& v) {
  EXPECT_EQ(v.get_type(), Variant::DICTIONARY);
  return v.to_dictionary();
}

std::vector<std::string> keys_of(const godot::Dictionary& d) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : d.entries()) keys.push_back(k.stringify().utf8().data);
  return keys;
}

std::string text(const Variant& v) { return v.stringify().utf8().data; }

void expect_bound_methods(const std::string& class_name, const std::vector<BoundMethod>& table) {
  const godot_engine::ClassRecord* record = engine().find_class(class_name);
  // An ASSERT leaves only this helper, not the test that called it. The one on the size also keeps
  // the loop from indexing past the recorded methods.
  ASSERT_NE(record, nullptr) << class_name;
  ASSERT_EQ(record->methods.size(), table.size()) << class_name;
  for (size_t i = 0; i < table.size(); ++i) {
    const godot_engine::MethodRecord& m = record->methods[i];
    EXPECT_EQ(m.name, table[i].name);
    std::vector<std::string> arguments;
    for (const auto& a : m.arguments) arguments.push_back(a.name);
    EXPECT_EQ(arguments, table[i].arguments) << m.name;
    // Both flags are compared for each row, so a mark of ' ' demands that the method is neither
    // const nor static.
    EXPECT_EQ(m.is_const(), table[i].mark == 'c') << m.name;
    EXPECT_EQ(m.is_static(), table[i].mark == 's') << m.name;
  }
}

namespace {

HostRun split_output(int exit_code, const std::string& output) {
  HostRun run;
  run.exit_code = exit_code;
  std::istringstream lines(output);
  // getline also returns a last line without a line end, and adds no empty line after a final one:
  // "a\nb" and "a\nb\n" both give two lines.
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // a console's line ends
    run.lines.push_back(line);
  }
  return run;
}

}  // namespace

#if defined(_WIN32)
void set_environment(const char* name, const char* value) { _putenv_s(name, value ? value : ""); }

namespace {

constexpr DWORD kHostPollMs = 5;

std::wstring wide(const std::string& text) {
  // The length -1 makes the count include the terminating NUL: "ab" gives 3 units, and the resize
  // below cuts the string back to 2. A failed conversion gives 0 units and ends as an empty
  // string.
  const int units = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(static_cast<size_t>(units > 0 ? units : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), units);
  out.resize(out.size() - 1);
  return out;
}

// One argument of a command line as the C runtime splits it again: quoted, with quotes and the
// backslashes before them escaped.
std::wstring quoted(const std::wstring& argument) {
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a quote. One backslash and a quote become 2 * 1 + 1 = 3
    // backslashes and the quote; before another character the held backslashes go out as they are.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  // The closing quote follows, so trailing backslashes are doubled; otherwise the last one would
  // escape it.
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

}  // namespace

HostRun run_host(const std::vector<std::string>& host_arguments, const std::string& script) {
  // The process id separates test programs running at the same time, and the counter separates
  // calls within one.
  static std::atomic<int> counter{0};
  const std::filesystem::path script_path =
      std::filesystem::temp_directory_path() /
      ("quillmere_host_script_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++counter));
  {
    // Binary mode keeps line ends as given, and the enclosing block closes the file before the
    // host opens it.
    std::ofstream out(script_path, std::ios::binary);
    out << script;
  }
  HostRun run = run_host_on_file(host_arguments, script_path.string());
  // With an error code, remove does not throw, so a file that cannot be deleted does not lose the
  // result.
  std::error_code ignored;
  std::filesystem::remove(script_path, ignored);
  return run;
}

HostRun run_host_on_file(const std::vector<std::string>& host_arguments, const std::string& script_path) {
  std::wstring command = quoted(wide(QUILLMERE_HOST_PATH));
  for (const auto& a : host_arguments) command += L" " + quoted(wide(a));
  command += L" " + quoted(wide(script_path));

  // The host's output and errors, through one pipe, as the shell's 2>&1 gives them elsewhere.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  std::string output;
  // Stays -1 when the pipe or the process cannot be created.
  int exit_code = -1;
  if (CreatePipe(&read_end, &write_end, &inheritable, 0)) {
    // Only the write end is for the host; this end stays with the parent.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    PROCESS_INFORMATION process{};
    // CreateProcessW may modify the command line, so it needs a writable buffer. Handle
    // inheritance is on so that the host gets the pipe.
    const bool started =
        CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    // While the parent held its own write end, the pipe could never report that its writers are
    // gone.
    CloseHandle(write_end);
    if (started) {
      // Read until the host has ended and its pipe is drained, not until the pipe's end: a process
      // the host started (wine starts its desktop process on demand) may keep the pipe open.
      for (bool ended = false;;) {
        DWORD waiting = 0;
        if (!PeekNamedPipe(read_end, nullptr, 0, nullptr, &waiting, nullptr)) break;
        if (waiting > 0) {
          std::string chunk(waiting, '\0');
          DWORD got = 0;
          if (!ReadFile(read_end, chunk.data(), waiting, &got, nullptr)) break;
          output.append(chunk, 0, got);
        } else if (ended) {
          break;
        } else {
          // The wait also paces the polling. After the host has ended, the loop peeks once more,
          // so output written between the last empty peek and the exit is still read.
          ended = WaitForSingleObject(process.hProcess, kHostPollMs) == WAIT_OBJECT_0;
        }
      }
      DWORD code = 0;
      if (GetExitCodeProcess(process.hProcess, &code)) exit_code = static_cast<int>(code);
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    }
    CloseHandle(read_end);
  }
  return split_output(exit_code, output);
}
#else
void set_environment(const char* name, const char* value) {
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

HostRun run_host(const std::vector<std::string>& host_arguments, const std::string& script) {
  char script_path[] = "/tmp/quillmere_host_script_XXXXXX";
  // mkstemp replaces the X's in the array and creates the file, so the name is unique; the stream
  // then opens it again by name.
  const int fd = mkstemp(script_path);
  {
    std::ofstream out(script_path);
    out << script;
  }
  close(fd);
  HostRun run = run_host_on_file(host_arguments, script_path);
  unlink(script_path);
  return run;
}

HostRun run_host_on_file(const std::vector<std::string>& host_arguments, const std::string& script_path) {
  // The host loads this program's build of the extension unless the arguments name another.
  std::string command = std::string("'") + QUILLMERE_HOST_PATH + "' --extension '" + QUILLMERE_EXTENSION_PATH + "'";
  // The single quotes keep spaces and $ literal for the shell that popen starts.
  for (const auto& a : host_arguments) command += " '" + a + "'";
  command += " '" + script_path + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  // A line longer than the buffer arrives in pieces, which the appending joins again.
  char buffer[4096];
  while (pipe && fgets(buffer, sizeof buffer, pipe)) output += buffer;
  const int status = pipe ? pclose(pipe) : -1;
  // Only a normal exit has an exit code; a failed popen or another ending gives -1.
  return split_output(WIFEXITED(status) ? WEXITSTATUS(status) : -1, output);
}
#endif

}  // namespace quillmere_test
