// The class's entry in the simulated COM class table, on systems without COM.
#include <windows.h>
#include <windows_simulation.h>

#include "jaws_api_class.h"

void jaws_api_set_registered(bool registered) {
  const auto prog_id = reinterpret_cast<LPCWSTR>(kJawsApiProgId);
  if (registered) {
    windows_simulation_register_com_class(prog_id, &kJawsApiClsid, jaws_api_make);
  } else {
    windows_simulation_unregister_com_class(prog_id);
  }
}
