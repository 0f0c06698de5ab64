/*
 * Converts a channel's millivolts to its scaled value. The tare is subtracted first, then the kind
 * picks a plain offset, a linear map, a bridge ratio in mV/V or a strain in µε. TChannelScaler
 * computes the reference conversion and the lead correction once, so it is the path for many
 * samples; ScaledValue builds a new one per call. The name tables map kinds and bridge
 * configurations to and from their text names in both directions.
 */
#include "measurement/scaling.h"

#include <array>
#include <utility>

namespace {

// Lookups scan these arrays; an unknown enumerator gives an empty name and an unknown name gives
// nullopt.
constexpr std::array<std::pair<TScaleKind, std::string_view>, 4> kKindNames{{
    {TScaleKind::None, "none"},
    {TScaleKind::Linear, "linear"},
    {TScaleKind::Bridge, "bridge"},
    {TScaleKind::Strain, "strain"},
}};

constexpr std::array<std::pair<TBridgeConfig, std::string_view>, 6> kBridgeNames{{
    {TBridgeConfig::Quarter, "quarter"},
    {TBridgeConfig::HalfBending, "half_bending"},
    {TBridgeConfig::HalfPoisson, "half_poisson"},
    {TBridgeConfig::FullBending, "full_bending"},
    {TBridgeConfig::FullBendingPoisson, "full_bending_poisson"},
    {TBridgeConfig::FullAxialPoisson, "full_axial_poisson"},
}};

// ε from the bridge's output ratio Vr, before the lead correction.
double Strain(const TScaling &s, double vr) {
    const double gf = s.GaugeFactor;
    const double nu = s.Poisson;
    switch (s.Bridge) {
    case TBridgeConfig::Quarter:
        // With vr = 0.001 and a gauge factor of 2 this is 0.004 / (2 * 1.002) ≈ 0.001996, shown as
        // about 1996 µε.
        return 4.0 * vr / (gf * (1.0 + 2.0 * vr));
    case TBridgeConfig::HalfBending:
        return 2.0 * vr / gf;
    case TBridgeConfig::HalfPoisson:
        return 4.0 * vr / (gf * ((1.0 + nu) - 2.0 * vr * (nu - 1.0)));
    case TBridgeConfig::FullBending:
        return vr / gf;
    case TBridgeConfig::FullBendingPoisson:
        return 2.0 * vr / (gf * (nu + 1.0));
    case TBridgeConfig::FullAxialPoisson:
        return 2.0 * vr / (gf * ((nu + 1.0) - vr * (nu - 1.0)));
    }
    return 0.0;
}

} // namespace

std::optional<TScaling> LinearThroughPoints(double mv1, double value1, double mv2, double value2) {
    // Two points at the same millivolts give no slope.
    if (mv1 == mv2)
        return std::nullopt;
    TScaling s;
    s.Kind = TScaleKind::Linear;
    // Points (0 mV, 0) and (10 mV, 50) give Factor 5 and Offset 0.
    s.Factor = (value2 - value1) / (mv2 - mv1);
    s.Offset = value1 - s.Factor * mv1;
    return s;
}

double LeadCorrection(const TScaling &s) {
    const bool quarterOrHalf = s.Bridge == TBridgeConfig::Quarter ||
                               s.Bridge == TBridgeConfig::HalfBending ||
                               s.Bridge == TBridgeConfig::HalfPoisson;
    // Only strain with a quarter or half bridge is corrected; a zero, negative or NaN resistance
    // fails the > 0 test and leaves the factor at 1.
    if (s.Kind != TScaleKind::Strain || !quarterOrHalf || !(s.LeadOhm > 0.0) || !(s.GaugeOhm > 0.0))
        return 1.0;
    // 120 Ω gauges with 1 Ω leads give 1 + 1/120 ≈ 1.0083.
    return 1.0 + s.LeadOhm / s.GaugeOhm;
}

double ScaledValue(const TScaling &s, double mv, double tareMv, double referenceV) {
    return TChannelScaler(s, tareMv, referenceV)(mv);
}

std::string ScaleUnit(TScaleKind kind, std::string_view linearUnit) {
    switch (kind) {
    case TScaleKind::None:
        return "mV";
    case TScaleKind::Linear:
        return std::string(linearUnit);
    case TScaleKind::Bridge:
        return "mV/V";
    case TScaleKind::Strain:
        return "µε";
    }
    return {};
}

std::string_view ScaleKindName(TScaleKind kind) {
    for (const auto &[k, name] : kKindNames)
        if (k == kind)
            return name;
    return {};
}

std::optional<TScaleKind> ScaleKindFromName(std::string_view name) {
    for (const auto &[k, n] : kKindNames)
        if (n == name)
            return k;
    return std::nullopt;
}

std::string_view BridgeConfigName(TBridgeConfig config) {
    for (const auto &[c, name] : kBridgeNames)
        if (c == config)
            return name;
    return {};
}

std::optional<TBridgeConfig> BridgeConfigFromName(std::string_view name) {
    for (const auto &[c, n] : kBridgeNames)
        if (n == name)
            return c;
    return std::nullopt;
}

TChannelScaler::TChannelScaler(const TScaling &s, double tareMv, double referenceV)
    : S(s), Tare(tareMv), VrPerMv(1.0 / (referenceV * 1000.0)), Lead(LeadCorrection(s)) {}

double TChannelScaler::operator()(double mv) const {
    const double d = mv - Tare;
    switch (S.Kind) {
    case TScaleKind::None:
        return d;
    case TScaleKind::Linear:
        return S.Factor * d + S.Offset;
    case TScaleKind::Bridge:
        return 1000.0 * d * VrPerMv;
    case TScaleKind::Strain:
        return 1e6 * Lead * Strain(S, d * VrPerMv);
    }
    return d;
}

void TChannelScaler::ApplyInPlace(double *values, std::size_t n, std::size_t stride) const {
    for (std::size_t i = 0; i < n; ++i)
        values[i * stride] = (*this)(values[i * stride]);
}
