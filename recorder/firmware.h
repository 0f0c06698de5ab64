#pragma once
// Where the recorder finds the module's firmware file.

#include <string>

namespace recorder {

// The firmware file the module library loads: "KOVA8.bio" in the current
// folder, as the window takes it, else beside the executable, else in
// ../share/kova8-duvu beside its bin folder, where the package installs it.
std::string FirmwarePath();

} // namespace recorder
