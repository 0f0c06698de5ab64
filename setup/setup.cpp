/*
 * Small helpers over the setup model. A channel's unit and scaler are derived from its scaling,
 * tare and its module's reference. The two linear setters keep Scaling and LinearPoints in step.
 * Range codes and their short texts convert both ways through the range table, and modules are
 * found by crate and slot.
 */
#include "setup/setup.h"

#include "measurement/rangetable.h"

namespace setup {

std::string ChannelUnit(const TChannel &c) {
    return ScaleUnit(c.Scaling.Kind, c.Unit);
}

TChannelScaler ChannelScaler(const TModule &m, const TChannel &c) {
    return TChannelScaler(c.Scaling, c.TareMv, m.ReferenceV);
}

// When LinearThroughPoints gives nothing, the channel is left untouched; otherwise the points are
// stored beside the factor and offset they give.
bool SetLinearPoints(TChannel &c, TLinearPoint a, TLinearPoint b) {
    const auto s = LinearThroughPoints(a.Mv, a.Value, b.Mv, b.Value);
    if (!s)
        return false;
    c.Scaling = *s;
    c.LinearPoints = std::array<TLinearPoint, 2>{a, b};
    return true;
}

// Resetting to a default TScaling first clears any strain fields left from another kind.
void SetLinearFactor(TChannel &c, double factor, double offset) {
    c.Scaling = TScaling{};
    c.Scaling.Kind = TScaleKind::Linear;
    c.Scaling.Factor = factor;
    c.Scaling.Offset = offset;
    c.LinearPoints.reset();
}

// A code the range table does not know gives an empty string.
std::string RangeText(int rangeCode) {
    const int index = RangeIndexFromModuleCode(rangeCode);
    return index < 0 ? std::string() : RangeShortName(index).toStdString();
}

// Only a leading "+-" is replaced, so "+-80" matches the same name as "±80"; the first matching
// range index wins.
std::optional<int> RangeCodeFromText(std::string_view text) {
    std::string name(text);
    if (name.starts_with("+-"))
        name.replace(0, 2, "±");
    for (int r = 0; r < kRangeCount; ++r)
        if (name == RangeShortName(r).toStdString())
            return ModuleRangeCode(r);
    return std::nullopt;
}

const TModule *FindModule(const TSetup &s, std::string_view crate, int slot) {
    for (const TModule &m : s.Modules)
        if (m.Crate == crate && m.Slot == slot)
            return &m;
    return nullptr;
}

} // namespace setup
