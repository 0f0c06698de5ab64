/*
 * Finds files that ship with the program. It looks beside the running executable, then in the
 * share folder next to its bin folder. The firmware file is first looked for in the current folder
 * and falls back to its bare name.
 */
#include "acquisition/firmware.h"
#include "wire/kovadefs.h"

#include <unistd.h>

#include <filesystem>

namespace acquisition {

namespace {

constexpr const char *kFirmwareFile = KOVA8_FIRMWARE_FILE;

} // namespace

std::string ShippedFilePath(const std::string &name, const std::string &shareFolder) {
    char exe[4096];
    // readlink does not add a terminator, so one byte is kept free for it; a failed or empty read
    // gives an empty path.
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return {};
    exe[n] = '\0';
    const std::filesystem::path bin = std::filesystem::path(exe).parent_path();
    std::error_code ec;
    // Beside the program in a build or portable folder; where the package puts
    // it when installed.
    for (const std::filesystem::path &folder : {bin, bin / "../share/kova8-duvu" / shareFolder}) {
        const std::filesystem::path file = folder / name;
        if (std::filesystem::exists(file, ec))
            return file.lexically_normal().string();
    }
    return {};
}

std::string FirmwarePath() {
    std::error_code ec;
    if (std::filesystem::exists(kFirmwareFile, ec))
        return kFirmwareFile;
    const std::string shipped = ShippedFilePath(kFirmwareFile);
    // When no copy is found, the bare name is returned, so the loader still resolves it against
    // the current folder.
    return shipped.empty() ? kFirmwareFile : shipped;
}

} // namespace acquisition
