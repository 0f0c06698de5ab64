#pragma once
// Where the recorder finds the files it ships with: the module's firmware and
// its translations.

#include <string>

namespace acquisition {

// The firmware file the module library loads: "KOVA8.bio" in the current
// folder, as the window takes it, else beside the executable, else in
// ../share/kova8-duvu beside its bin folder, where the package installs it.
std::string FirmwarePath();

// A file the package installs under ../share/kova8-duvu (shareFolder below it,
// if any) and a build keeps beside the program; empty when neither has it.
std::string ShippedFilePath(const std::string &name, const std::string &shareFolder = {});

} // namespace acquisition
