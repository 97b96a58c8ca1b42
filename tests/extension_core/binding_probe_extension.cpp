// A tiny extension of our own, built on the same binding layer, whose methods echo what reached them:
// it shows the number conversions of both call paths and the refusal of short dynamic calls.
#include "godot_cpp/core/class_db.hpp"
#include "godot_cpp/godot.hpp"

using namespace godot;

namespace probe {

// Hands each argument straight back, or stores it, so that a caller can see what a value became on
// its way through the binding layer. The engine calls binding_probe_library_init, which leaves two
// callbacks with the binding; at the scene level initialize registers the class, and that
// registration is what runs _bind_methods. A script can then tell through runs and last whether a
// call of note arrived and with what value.
class BindingProbe : public RefCounted {
  GDCLASS(BindingProbe, RefCounted)

 public:
  int echo_int(int value) const { return value; }
  float echo_float(float value) const { return value; }
  double echo_double(double value) const { return value; }
  bool echo_bool(bool value) const { return value; }
  // Counting as well as storing tells a refused call from one that passed zero: after note(0)
  // last() is still 0, but runs() has gone from 0 to 1.
  void note(int value) {
    last_ = value;
    ++runs_;
  }
  int runs() const { return runs_; }
  int last() const { return last_; }
  static int twice(int value) { return value * 2; }

 protected:
  static void _bind_methods() {
    ClassDB::bind_method(D_METHOD("echo_int", "value"), &BindingProbe::echo_int);
    ClassDB::bind_method(D_METHOD("echo_float", "value"), &BindingProbe::echo_float);
    ClassDB::bind_method(D_METHOD("echo_double", "value"), &BindingProbe::echo_double);
    ClassDB::bind_method(D_METHOD("echo_bool", "value"), &BindingProbe::echo_bool);
    ClassDB::bind_method(D_METHOD("note", "value"), &BindingProbe::note);
    ClassDB::bind_method(D_METHOD("runs"), &BindingProbe::runs);
    ClassDB::bind_method(D_METHOD("last"), &BindingProbe::last);
    ClassDB::bind_static_method("BindingProbe", D_METHOD("twice", "value"), &BindingProbe::twice);
    // Refused bindings: each prints its error and binds nothing.
    ClassDB::bind_method(D_METHOD("runs"), &BindingProbe::runs);
    // Two argument names for a method with one parameter.
    ClassDB::bind_method(D_METHOD("echo_bool_twice", "value", "extra"), &BindingProbe::echo_bool);
    // A static binding finds its class by this string, not by the type of the method pointer.
    ClassDB::bind_static_method("NoSuchClass", D_METHOD("twice", "value"), &BindingProbe::twice);
  }

 private:
  int runs_ = 0;
  int last_ = 0;
};

}  // namespace probe

namespace {
void initialize(ModuleInitializationLevel level) {
  // The binding calls this for each level it brings up, so the test keeps the class from being
  // registered twice.
  if (level == MODULE_INITIALIZATION_LEVEL_SCENE) ClassDB::register_class<probe::BindingProbe>();
}
void terminate(ModuleInitializationLevel) {}
}  // namespace

extern "C" __attribute__((visibility("default"))) GDExtensionBool binding_probe_library_init(
    GDExtensionInterfaceGetProcAddress get_proc_address, GDExtensionClassLibraryPtr library,
    GDExtensionInitialization* r_initialization) {
  GDExtensionBinding::InitObject init(get_proc_address, library, r_initialization);
  init.register_initializer(initialize);
  init.register_terminator(terminate);
  init.set_minimum_library_initialization_level(MODULE_INITIALIZATION_LEVEL_SCENE);
  return init.init();
}
