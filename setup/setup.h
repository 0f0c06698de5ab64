#pragma once
// The measurement setup: what is measured, shared by the recorder, the monitor
// and the Python package, kept in one JSON file ("kova8_setup": 1):
//
//   { "kova8_setup": 1, "server": "127.0.0.1:11111", "block_seconds": 0.1,
//     "modules": [ { "crate": "SU300001", "slot": 6, "reference_v": 5.0,
//       "channels": [ { "channel": 1, "name": "Load", "range": "±80", "unit": "kN",
//         "tare_mV": 0.0,
//         "scale": { "kind": "linear", "points": [[0.0, 0.0], [10.0, 50.0]] },
//         "limits": { "warn_high": 40, "alarm_high": 45, "hysteresis": 0.5 },
//         "enabled": true } ] } ] }
//
// The model below is the file's content; setupfile.h reads and writes it. Raw
// mV are what gets recorded; the tare and scaling here turn them into values.

#include "measurement/limits.h"
#include "measurement/scaling.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace setup {

inline constexpr int kSetupVersion = 1;
inline constexpr const char *kDefaultServer = "127.0.0.1:11111";

// One (mV after the tare, value) point of a linear scaling.
struct TLinearPoint {
    double Mv = 0.0;
    double Value = 0.0;
    bool operator==(const TLinearPoint &) const = default;
};

struct TChannel {
    int Channel = 1;   // 1..8
    std::string Name;  // may be empty
    int RangeCode = 3; // the module's range code 0..7 (3: ±80 mV), see measurement/rangetable.h
    std::string Unit;  // the linear scaling's unit; the other kinds have theirs fixed
    double TareMv = 0.0;
    TScaling Scaling; // Kind None: the value is mV − tare
    // A linear scaling written as two points keeps them, so the file is saved
    // as it was written; Scaling holds the factor and offset they give. Set
    // through SetLinearPoints, which keeps both in step.
    std::optional<std::array<TLinearPoint, 2>> LinearPoints;
    TLimitSettings Limits;
    bool Enabled = true;

    bool operator==(const TChannel &) const = default;
};

struct TModule {
    std::string Crate;       // the crate's serial, 1..15 characters
    int Slot = 1;            // 1..16
    double ReferenceV = 5.0; // 2.5 or 5.0
    std::vector<TChannel> Channels;

    bool operator==(const TModule &) const = default;
};

struct TSetup {
    std::string Server = kDefaultServer; // HOST:PORT
    double BlockSeconds = 0.1;
    std::vector<TModule> Modules;

    bool operator==(const TSetup &) const = default;
};

// The channel's unit: "mV", its own unit for linear, "mV/V", "µε" (UTF-8).
std::string ChannelUnit(const TChannel &c);
// The channel's scaling bound to its tare and its module's reference.
TChannelScaler ChannelScaler(const TModule &m, const TChannel &c);
// A linear scaling through two points; false (and nothing changed) when the
// points share their mV.
bool SetLinearPoints(TChannel &c, TLinearPoint a, TLinearPoint b);
// A linear scaling from factor and offset, dropping any points.
void SetLinearFactor(TChannel &c, double factor, double offset);

// Ranges as the recorder writes them: "±80", "±40", "±20", "±10", "0...80",
// "0...40", "0...20", "0...10"; "+-80" is read as "±80". Text for a range code
// and the code for a text (nullopt when unknown).
std::string RangeText(int rangeCode);
std::optional<int> RangeCodeFromText(std::string_view text);

const TModule *FindModule(const TSetup &s, std::string_view crate, int slot);

} // namespace setup
