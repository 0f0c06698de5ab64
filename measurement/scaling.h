#pragma once
// A channel's value from its millivolts: value = scale(mV − tare). The raw mV
// are what every recording keeps; the scaling travels with them (in the
// measurement setup), so a value can always be worked again from the mV.
//
//   none    mV
//   linear  factor · (mV − tare) + offset, in the channel's own unit
//   bridge  mV/V = 1000 · Vr, Vr = (mV − tare) / (reference_V · 1000)
//   strain  µε = 10⁶ · ε, ε from Vr by the bridge's configuration:
//           quarter               4Vr / (GF (1 + 2Vr))
//           half_bending          2Vr / GF
//           half_poisson          4Vr / (GF ((1 + ν) − 2Vr (ν − 1)))
//           full_bending          Vr / GF
//           full_bending_poisson  2Vr / (GF (ν + 1))
//           full_axial_poisson    2Vr / (GF ((ν + 1) − Vr (ν − 1)))
//           quarter and half bridges with a lead resistance are multiplied by
//           (1 + lead_ohm / gauge_ohm).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

enum class TScaleKind { None, Linear, Bridge, Strain };

enum class TBridgeConfig {
    Quarter,
    HalfBending,
    HalfPoisson,
    FullBending,
    FullBendingPoisson,
    FullAxialPoisson,
};

inline constexpr double kDefaultPoisson = 0.3;

struct TScaling {
    TScaleKind Kind = TScaleKind::None;
    // Linear: value = Factor · (mV − tare) + Offset.
    double Factor = 1.0;
    double Offset = 0.0;
    // Strain.
    TBridgeConfig Bridge = TBridgeConfig::Quarter;
    double GaugeFactor = 2.0;
    double Poisson = kDefaultPoisson;
    // Lead correction: applied when both are above 0.
    double LeadOhm = 0.0;
    double GaugeOhm = 0.0;

    bool operator==(const TScaling &) const = default;
};

// The linear scaling through two points (mV, value), the mV taken after the
// tare; nullopt when the two mV are equal (no line through them).
std::optional<TScaling> LinearThroughPoints(double mv1, double value1, double mv2, double value2);

// The factor of the lead correction: 1 + lead / gauge for quarter and half
// bridges with both resistances above 0, else 1.
double LeadCorrection(const TScaling &s);

// One value: the scaling applied to mV − tareMv; referenceV is the module's
// bridge excitation (2.5 or 5.0 V), used by bridge and strain only.
double ScaledValue(const TScaling &s, double mv, double tareMv, double referenceV);

// The value's unit: "mV", linearUnit for linear, "mV/V", "µε" (UTF-8).
std::string ScaleUnit(TScaleKind kind, std::string_view linearUnit);

// The words the setup file uses: "none", "linear", "bridge", "strain" and
// "quarter", "half_bending", ...; nullopt for other words.
std::string_view ScaleKindName(TScaleKind kind);
std::optional<TScaleKind> ScaleKindFromName(std::string_view name);
std::string_view BridgeConfigName(TBridgeConfig config);
std::optional<TBridgeConfig> BridgeConfigFromName(std::string_view name);

// A channel's scaling bound to its tare and its module's reference, with the
// constant parts worked out once, for use on every sample.
class TChannelScaler {
public:
    TChannelScaler() = default;
    TChannelScaler(const TScaling &s, double tareMv, double referenceV);

    double operator()(double mv) const;
    // n values spaced stride apart (frames × channels: stride = channels),
    // scaled in place.
    void ApplyInPlace(double *values, std::size_t n, std::size_t stride = 1) const;

private:
    TScaling S;
    double Tare = 0.0;
    double VrPerMv = 0.0; // 1 / (reference_V · 1000)
    double Lead = 1.0;
};
