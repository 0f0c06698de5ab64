#include "recorder/firmware.h"
#include "wire/kovadefs.h"

#include <unistd.h>

#include <filesystem>

namespace recorder {

namespace {

constexpr const char *kFirmwareFile = KOVA8_FIRMWARE_FILE;

} // namespace

std::string FirmwarePath() {
    std::error_code ec;
    if (std::filesystem::exists(kFirmwareFile, ec))
        return kFirmwareFile;
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = '\0';
        const std::filesystem::path bin = std::filesystem::path(exe).parent_path();
        // Beside the program in a build or portable folder; where the package
        // puts it when installed.
        for (const std::filesystem::path &folder : {bin, bin / "../share/kova8-duvu"}) {
            const std::filesystem::path file = folder / kFirmwareFile;
            if (std::filesystem::exists(file, ec))
                return file.lexically_normal().string();
        }
    }
    return kFirmwareFile;
}

} // namespace recorder
