#pragma once
// The recorder's command line: what to record, where to, and until when. Parsing
// checks everything that can be checked without the device, so a bad argument
// is refused before anything is opened.

#include "setup/setup.h"
#include "wire/kovadefs.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace recorder {

struct TOptions {
    bool Help = false;
    bool Version = false;
    bool List = false;

    std::uint32_t ServerAddress = KOVA_SERVER_ADDRESS;
    std::uint16_t ServerPort = KOVA_SERVER_PORT;
    std::string CrateSerial; // empty: any crate
    int Slot = -1;           // -1: any slot
    // --module CRATE:SLOT, in the order given; empty: the one module of --crate and --slot.
    std::vector<std::pair<std::string, int>> Modules;

    // Channel index 0..7 enabled, and its range index 0..7.
    std::array<bool, KOVA8_MAX_CHANNELS> Enabled{true, true, true, true, true, true, true, true};
    std::array<int, KOVA8_MAX_CHANNELS> Range{};
    int Reference = 1; // 0 = 2.5 V, 1 = 5.0 V
    double BlockSeconds = 0.5;
    std::uint64_t Blocks = 0; // 0: no count
    double Duration = 0.0;    // 0: no duration

    bool Stats = false;
    std::string Output; // "-": standard output; empty: standard output unless Raw is given
    bool Sync = false;
    bool Quiet = false;
    double GiveUpAfter = 0.0; // 0: never
    std::string SettingsFile;
    // --setup: the measurement setup, its modules, channels, ranges, reference and
    // block, where the options do not say otherwise; its scalings add the values
    // after tare and scaling to the CSV.
    std::string SetupFile;
    std::shared_ptr<const setup::TSetup> Setup;
    bool ChannelsGiven = false; // on the command line: these win over the setup
    bool RangesGiven = false;
    bool ReferenceGiven = false;
    std::string Raw; // the HDF5 file of every sample; empty: none
    // The recording ends cleanly when a disk it writes to has less free space.
    std::uint64_t MinFree = std::uint64_t{100} << 20;
};

struct TParseResult {
    bool Ok = false;
    TOptions Options;
    std::string Message; // why not Ok, and how to say it right
    // Said on standard error before the run: what a settings file held that the
    // window's rules could not read, and what was taken instead.
    std::vector<std::string> Warnings;
};

// args without the program name. A settings file named by --settings is read
// here, by the window's rules; options given on the command line win over it.
TParseResult ParseArguments(const std::vector<std::string> &args);

// --help.
std::string UsageText();

// --version.
std::string VersionText();

// Range index of a short name ("±80", "0...10") or its ASCII spelling
// ("+-80"); -1 when there is no such range.
int RangeIndexFromName(std::string_view name);

// A range's short name in ASCII, as a file name or a terminal without UTF-8 takes it.
std::string RangeAsciiName(int rangeIndex);

} // namespace recorder
