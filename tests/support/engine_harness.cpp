#include "engine_harness.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace quillmere_test {

godot_engine::Engine& engine() {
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
  EXPECT_TRUE(object) << "the engine cannot create " << class_name;
  return object;
}

Variant call(const ObjectRef& object, const std::string& method, const std::vector<Variant>& args, Path path) {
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
  ASSERT_NE(record, nullptr) << class_name;
  ASSERT_EQ(record->methods.size(), table.size()) << class_name;
  for (size_t i = 0; i < table.size(); ++i) {
    const godot_engine::MethodRecord& m = record->methods[i];
    EXPECT_EQ(m.name, table[i].name);
    std::vector<std::string> arguments;
    for (const auto& a : m.arguments) arguments.push_back(a.name);
    EXPECT_EQ(arguments, table[i].arguments) << m.name;
    EXPECT_EQ(m.is_const(), table[i].mark == 'c') << m.name;
    EXPECT_EQ(m.is_static(), table[i].mark == 's') << m.name;
  }
}

HostRun run_host(const std::vector<std::string>& host_arguments, const std::string& script) {
  char script_path[] = "/tmp/quillmere_host_script_XXXXXX";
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
  for (const auto& a : host_arguments) command += " '" + a + "'";
  command += " '" + script_path + "' 2>&1";
  HostRun run;
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  char buffer[4096];
  while (pipe && fgets(buffer, sizeof buffer, pipe)) output += buffer;
  const int status = pipe ? pclose(pipe) : -1;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) run.lines.push_back(line);
  return run;
}

}  // namespace quillmere_test
