// The project's declarations of the engine's extension interface against the engine's own published
// description of it (gdextension_interface.json): every interface function the binding layer looks
// up, with its return and argument types in order; every callback type and record it passes, with
// their argument or field types (and field names) in order; the list of every function the engine
// offers. Also that the binding layer's lookup runs over exactly its list of functions, in order.
//   interface_description_test <path of gdextension_interface.json>
// Without the description (a clone without the shared folder beside it) the check is skipped with
// the reason, except under CI=true, where that is a failure.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "godot_cpp/core/engine_functions.hpp"
#include "godot_cpp/godot.hpp"

namespace {

constexpr int kSkipped = 77;  // the test's SKIP_RETURN_CODE

// ---- the declarations, as the compiler sees them ----

struct Signature {
  std::string name;
  std::string return_type;
  std::string arguments;  // the argument types as written, comma-separated
};

const Signature kFunctions[] = {
#define QUILLMERE_INTERFACE_FUNCTION(m_type, m_name, m_return, ...) {#m_name, #m_return, #__VA_ARGS__},
#include "gdextension/interface_functions.inc"
#undef QUILLMERE_INTERFACE_FUNCTION
};

const Signature kCallbacks[] = {
#define QUILLMERE_INTERFACE_CALLBACK(m_type, m_return, ...) {#m_type, #m_return, #__VA_ARGS__},
#include "gdextension/interface_callbacks.inc"
#undef QUILLMERE_INTERFACE_CALLBACK
};

// Every function the engine offers, by name (the stand-in answers each one).
const char* const kOfferedNames[] = {
#define QUILLMERE_INTERFACE_NAME(m_name) #m_name,
#include "gdextension/interface_names.inc"
#undef QUILLMERE_INTERFACE_NAME
};

// The records as a flat list: a record's name opens it, its fields follow.
struct RecordLine {
  bool opens;
  std::string type_or_record;
  std::string field;
};
const RecordLine kRecordLines[] = {
#define QUILLMERE_INTERFACE_RECORD(m_name) {true, #m_name, ""},
#define QUILLMERE_INTERFACE_FIELD(m_type, m_name) {false, #m_type, #m_name},
#define QUILLMERE_INTERFACE_RECORD_END(m_name)
#include "gdextension/interface_records.inc"
#undef QUILLMERE_INTERFACE_RECORD
#undef QUILLMERE_INTERFACE_FIELD
#undef QUILLMERE_INTERFACE_RECORD_END
};

// ---- comparing types as text ----

// One spelling per type: single spaces, none beside '*'.
std::string normalised(const std::string& type) {
  std::string collapsed;
  for (char c : type) {
    const bool space = c == ' ' || c == '\t' || c == '\n';
    if (!space) collapsed += c;
    else if (!collapsed.empty() && collapsed.back() != ' ') collapsed += ' ';
  }
  std::string out;
  for (size_t i = 0; i < collapsed.size(); ++i) {
    const bool beside_star = (i > 0 && collapsed[i - 1] == '*') || (i + 1 < collapsed.size() && collapsed[i + 1] == '*');
    if (collapsed[i] == ' ' && (beside_star || i + 1 == collapsed.size())) continue;
    out += collapsed[i];
  }
  return out;
}

// An empty list and (void) both mean no arguments.
std::vector<std::string> argument_list(const std::string& written) {
  std::vector<std::string> types;
  std::string current;
  for (char c : written + ",") {
    if (c != ',') {
      current += c;
      continue;
    }
    const std::string t = normalised(current);
    if (!t.empty()) types.push_back(t);
    current.clear();
  }
  if (types.size() == 1 && types[0] == "void") types.clear();
  return types;
}

std::string return_type_of(const nlohmann::json& entry) {
  return entry.contains("return_value") ? normalised(entry.at("return_value").at("type").get<std::string>()) : "void";
}

std::vector<std::string> published_arguments(const nlohmann::json& entry) {
  std::vector<std::string> types;
  if (entry.contains("arguments"))
    for (const auto& a : entry.at("arguments")) types.push_back(normalised(a.at("type").get<std::string>()));
  return types;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ", ") + p;
  return "(" + out + ")";
}

struct Findings {
  int mismatches = 0;
  void report(const std::string& what) {
    std::printf("MISMATCH %s\n", what.c_str());
    ++mismatches;
  }
};

void compare_signature(Findings& f, const char* kind, const Signature& ours, const nlohmann::json* published) {
  if (!published) {
    f.report(std::string(kind) + " " + ours.name + ": not in the published description");
    return;
  }
  const std::string our_return = normalised(ours.return_type);
  const std::string their_return = return_type_of(*published);
  if (our_return != their_return)
    f.report(std::string(kind) + " " + ours.name + ": returns " + our_return + ", published " + their_return);
  const std::vector<std::string> our_args = argument_list(ours.arguments);
  const std::vector<std::string> their_args = published_arguments(*published);
  if (our_args != their_args)
    f.report(std::string(kind) + " " + ours.name + ": arguments " + joined(our_args) + ", published " +
             joined(their_args));
}

void compare_records(Findings& f, const std::map<std::string, const nlohmann::json*>& types) {
  const size_t n = std::size(kRecordLines);
  for (size_t i = 0; i < n; ++i) {
    if (!kRecordLines[i].opens) continue;
    const std::string& record = kRecordLines[i].type_or_record;
    std::vector<std::string> ours;
    for (size_t j = i + 1; j < n && !kRecordLines[j].opens; ++j)
      ours.push_back(normalised(kRecordLines[j].type_or_record) + " " + kRecordLines[j].field);
    const auto it = types.find(record);
    if (it == types.end() || it->second->value("kind", "") != "struct") {
      f.report("record " + record + ": no such record in the published description");
      continue;
    }
    std::vector<std::string> theirs;
    for (const auto& m : it->second->at("members"))
      theirs.push_back(normalised(m.at("type").get<std::string>()) + " " + m.at("name").get<std::string>());
    if (ours != theirs) f.report("record " + record + ": fields " + joined(ours) + ", published " + joined(theirs));
  }
}

// The list of offered names is the description's list of functions, in its order.
void compare_offered_names(Findings& f, const nlohmann::json& description) {
  std::vector<std::string> ours(std::begin(kOfferedNames), std::end(kOfferedNames)), theirs;
  for (const auto& function : description.at("interface")) theirs.push_back(function.at("name").get<std::string>());
  if (ours != theirs) f.report("interface_names.inc is not the published list of interface functions");
}

// ---- the binding layer's own lookup, watched through a lookup function of ours ----

std::vector<std::string> g_asked;
std::string g_refusal;
const char* g_withheld = nullptr;

void record_error(const char* description, const char*, const char*, int32_t, GDExtensionBool) {
  g_refusal = description;
}
void engine_version(GDExtensionGodotVersion* v) { *v = GDExtensionGodotVersion{4, 7, 1, "4.7.1"}; }
void must_not_be_called() {
  std::printf("MISMATCH the binding layer called an interface function during its lookup\n");
  std::exit(1);
}

// Answers every name but the last of the table, so that the lookup runs to its end and refuses there,
// before anything looked up is called.
GDExtensionInterfaceFunctionPtr watching_lookup(const char* name) {
  g_asked.push_back(name);
  if (std::strcmp(name, "print_error") == 0) return reinterpret_cast<GDExtensionInterfaceFunctionPtr>(&record_error);
  if (std::strcmp(name, "get_godot_version") == 0)
    return reinterpret_cast<GDExtensionInterfaceFunctionPtr>(&engine_version);
  if (std::strcmp(name, g_withheld) == 0) return nullptr;
  return &must_not_be_called;
}

void ignore_level(godot::ModuleInitializationLevel) {}

void compare_lookup(Findings& f) {
  std::vector<std::string> table, declared;
  for (size_t i = 0; i < godot::internal::interface_lookup_count(); ++i)
    table.push_back(godot::internal::interface_lookup_name(i));
  for (const Signature& s : kFunctions) declared.push_back(s.name);
  if (table != declared) f.report("the binding layer's lookup table is not interface_functions.inc");
  if (declared.empty()) return;

  g_withheld = kFunctions[std::size(kFunctions) - 1].name.c_str();
  godot::GDExtensionBinding::InitData init_data{ignore_level, ignore_level, godot::MODULE_INITIALIZATION_LEVEL_SCENE};
  GDExtensionInitialization record{};
  const GDExtensionBool accepted = godot::GDExtensionBinding::init(&watching_lookup, nullptr, &init_data, &record);
  // The printer and the version come first (the version check needs them), then the whole table.
  std::vector<std::string> expected = {"print_error", "get_godot_version"};
  expected.insert(expected.end(), declared.begin(), declared.end());
  if (accepted) f.report("the binding layer accepted an engine without " + std::string(g_withheld));
  if (g_asked != expected) f.report("the binding layer looked up " + joined(g_asked) + ", expected " + joined(expected));
  const std::string refusal = "Unable to load GDExtension interface function " + std::string(g_withheld) + "()";
  if (g_refusal != refusal) f.report("refusal \"" + g_refusal + "\", expected \"" + refusal + "\"");
}

bool under_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::strcmp(ci, "true") == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "";
  std::ifstream in(path);
  if (!in) {
    std::printf("the engine's interface description is not at '%s' (a checkout without the shared folder "
                "beside it)%s\n", path.c_str(), under_ci() ? ": required under CI" : ": skipped");
    return under_ci() ? 1 : kSkipped;
  }
  const nlohmann::json description = nlohmann::json::parse(in);

  std::map<std::string, const nlohmann::json*> functions, types;
  for (const auto& f : description.at("interface")) functions[f.at("name").get<std::string>()] = &f;
  for (const auto& t : description.at("types")) types[t.at("name").get<std::string>()] = &t;

  Findings findings;
  for (const Signature& s : kFunctions) {
    const auto it = functions.find(s.name);
    compare_signature(findings, "function", s, it == functions.end() ? nullptr : it->second);
  }
  for (const Signature& s : kCallbacks) {
    const auto it = types.find(s.name);
    const bool is_callback = it != types.end() && it->second->value("kind", "") == "function";
    compare_signature(findings, "callback", s, is_callback ? it->second : nullptr);
  }
  compare_records(findings, types);
  compare_offered_names(findings, description);
  compare_lookup(findings);

  std::printf("%zu interface functions, %zu callback types and %zu records compared: %d mismatch(es)\n",
              std::size(kFunctions), std::size(kCallbacks),
              static_cast<size_t>(std::count_if(std::begin(kRecordLines), std::end(kRecordLines),
                                                [](const RecordLine& l) { return l.opens; })),
              findings.mismatches);
  return findings.mismatches == 0 ? 0 : 1;
}
