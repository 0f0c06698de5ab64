// Scaling against values worked by hand. Vr = (mV − tare) / (reference_V · 1000);
// most rows choose their mV so that Vr = 0.002, GF = 2 and ν = 0.3, which keeps
// the hand work short and still tells every formula from its neighbours.

#include "measurement/scaling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// Builds a Linear scaling, which the rows below trace as Factor · (mV − tare) + Offset; for
// example 5 · (7 − 1) + 0 = 30, with the reference voltage playing no part.
TScaling Linear(double factor, double offset) {
    TScaling s;
    s.Kind = TScaleKind::Linear;
    s.Factor = factor;
    s.Offset = offset;
    return s;
}

// Only Kind is set, so a bridge result depends on nothing but Vr: 1000 · Vr in mV/V, for example
// 1000 · 10 / 5000 = 2.
TScaling Bridge() {
    TScaling s;
    s.Kind = TScaleKind::Bridge;
    return s;
}

// The defaults GF 2, ν 0.3 and zero lead and gauge ohms are what every row without leads passes.
// The rows with leads expect quarter and half bridges to be multiplied by (1 + leadOhm /
// gaugeOhm), for example 1 + 1 / 120 = 1.008333…, and full bridges to be left as they are.
TScaling Strain(TBridgeConfig config, double gf = 2.0, double nu = 0.3, double leadOhm = 0.0,
                double gaugeOhm = 0.0) {
    TScaling s;
    s.Kind = TScaleKind::Strain;
    s.Bridge = config;
    s.GaugeFactor = gf;
    s.Poisson = nu;
    s.LeadOhm = leadOhm;
    s.GaugeOhm = gaugeOhm;
    return s;
}

// One hand-worked row. Both ScaledValue and a TChannelScaler built from the same Scaling, TareMv
// and ReferenceV must turn Mv into Expected.
struct TCase {
    const char *What;
    TScaling Scaling;
    double Mv;
    double TareMv;
    double ReferenceV;
    double Expected;
};

using B = TBridgeConfig;

// Expected is written either as the expression of the row's comment or as a literal worked from
// it. The literals are checked to 1e-9 relative, so they need all their digits.
const std::vector<TCase> kCases = {
    // 12.5 − 2.5 = 10 mV
    {"none subtracts the tare", TScaling{}, 12.5, 2.5, 5.0, 10.0},
    // 5 · (7 − 1) + 0 = 30
    {"linear factor", Linear(5.0, 0.0), 7.0, 1.0, 5.0, 30.0},
    // 2 · (4 − 0) − 3 = 5
    {"linear factor and offset", Linear(2.0, -3.0), 4.0, 0.0, 5.0, 5.0},
    // Vr = 10 / 5000 = 0.002; 1000 · Vr = 2 mV/V
    {"bridge at 5 V", Bridge(), 10.0, 0.0, 5.0, 2.0},
    // Vr = (3.5 − 1) / 2500 = 0.001; 1 mV/V
    {"bridge at 2.5 V with a tare", Bridge(), 3.5, 1.0, 2.5, 1.0},
    // ε = 4 · 0.002 / (2 · (1 + 0.004)) = 0.008 / 2.008
    {"quarter", Strain(B::Quarter), 10.0, 0.0, 5.0, 1e6 * 0.008 / 2.008},
    // Vr = −0.002: ε = −0.008 / (2 · 0.996) = −0.008 / 1.992; larger in size than +Vr
    {"quarter, compression", Strain(B::Quarter), -10.0, 0.0, 5.0, -1e6 * 0.008 / 1.992},
    // Vr = (5.5 − 0.5) / 2500 = 0.002; ε = 0.008 / (2.1 · 1.004) = 0.008 / 2.1084
    {"quarter, GF 2.1, 2.5 V, tare", Strain(B::Quarter, 2.1), 5.5, 0.5, 2.5, 3794.3464238284955},
    // 3984.0637… · (1 + 1 / 120) = 3984.0637… · 1.008333…
    {"quarter with leads", Strain(B::Quarter, 2.0, 0.3, 1.0, 120.0), 10.0, 0.0, 5.0,
     4017.2642762284195},
    // ε = 2 · 0.002 / 2 = 0.002
    {"half bending", Strain(B::HalfBending), 10.0, 0.0, 5.0, 2000.0},
    // 2000 · (1 + 0.5 / 350) = 2000 · 1.0014285714…
    {"half bending with leads", Strain(B::HalfBending, 2.0, 0.3, 0.5, 350.0), 10.0, 0.0, 5.0,
     2002.8571428571427},
    // ε = 0.008 / (2 · (1.3 − 2 · 0.002 · (−0.7))) = 0.008 / (2 · 1.3028) = 0.008 / 2.6056
    {"half poisson", Strain(B::HalfPoisson), 10.0, 0.0, 5.0, 3070.3101013202336},
    // ν = 0.5: 0.008 / (2 · (1.5 + 0.002)) = 0.008 / 3.004
    {"half poisson, ν 0.5", Strain(B::HalfPoisson, 2.0, 0.5), 10.0, 0.0, 5.0, 2663.115845539281},
    // 3070.3101… · (1 + 0.5 / 350)
    {"half poisson with leads", Strain(B::HalfPoisson, 2.0, 0.3, 0.5, 350.0), 10.0, 0.0, 5.0,
     3074.6962586078334},
    // ε = 0.002 / 2 = 0.001
    {"full bending", Strain(B::FullBending), 10.0, 0.0, 5.0, 1000.0},
    // full bridges take no lead correction
    {"full bending ignores leads", Strain(B::FullBending, 2.0, 0.3, 1.0, 120.0), 10.0, 0.0, 5.0,
     1000.0},
    // ε = 2 · 0.002 / (2 · 1.3) = 0.004 / 2.6
    {"full bending poisson", Strain(B::FullBendingPoisson), 10.0, 0.0, 5.0, 1538.4615384615383},
    // ε = 0.004 / (2 · (1.3 − 0.002 · (−0.7))) = 0.004 / (2 · 1.3014) = 0.004 / 2.6028
    {"full axial poisson", Strain(B::FullAxialPoisson), 10.0, 0.0, 5.0, 1536.8065160596282},
    {"full axial poisson ignores leads", Strain(B::FullAxialPoisson, 2.0, 0.3, 1.0, 120.0), 10.0,
     0.0, 5.0, 1536.8065160596282},
    // Vr = (2 − 2) / 5000 = 0 whatever the bridge
    {"zero after the tare", Strain(B::Quarter), 2.0, 2.0, 5.0, 0.0},
};

TEST(ScalingTest, ValuesWorkedByHand) {
    for (const TCase &c : kCases) {
        SCOPED_TRACE(c.What);
        // The tolerance is relative above 1 and absolute below, so the zero row is held to 1e-9
        // rather than to nothing. For example 4017.26… gets about 4.0e-6.
        const double tolerance = 1e-9 * std::max(1.0, std::fabs(c.Expected));
        EXPECT_NEAR(ScaledValue(c.Scaling, c.Mv, c.TareMv, c.ReferenceV), c.Expected, tolerance);
        // The scaler takes the tare and reference once and then only mV, so it must agree with the
        // free function on every row.
        const TChannelScaler scaler(c.Scaling, c.TareMv, c.ReferenceV);
        EXPECT_NEAR(scaler(c.Mv), c.Expected, tolerance);
    }
}

TEST(ScalingTest, LinearThroughTwoPoints) {
    // (0, 0) and (10, 50): factor 5, offset 0.
    const auto a = LinearThroughPoints(0.0, 0.0, 10.0, 50.0);
    // Stops the test here, because the next lines dereference the result.
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Kind, TScaleKind::Linear);
    EXPECT_DOUBLE_EQ(a->Factor, 5.0);
    EXPECT_DOUBLE_EQ(a->Offset, 0.0);
    // (2, 10) and (4, 4): factor (4 − 10) / (4 − 2) = −3, offset 10 + 3 · 2 = 16; at 3 mV: 7.
    const auto b = LinearThroughPoints(4.0, 4.0, 2.0, 10.0);
    ASSERT_TRUE(b);
    EXPECT_DOUBLE_EQ(b->Factor, -3.0);
    EXPECT_DOUBLE_EQ(b->Offset, 16.0);
    // At 3 mV: −3 · 3 + 16 = 7.
    EXPECT_DOUBLE_EQ(ScaledValue(*b, 3.0, 0.0, 5.0), 7.0);
    // The points are after the tare: 1 mV tare moves the line by 1 mV.
    EXPECT_DOUBLE_EQ(ScaledValue(*b, 4.0, 1.0, 5.0), 7.0);

    // Two points at the same mV have no slope, so no scaling comes back.
    EXPECT_FALSE(LinearThroughPoints(1.0, 0.0, 1.0, 5.0));
}

TEST(ScalingTest, UnitsAndNames) {
    // Without scaling the value stays in mV, so the channel's own unit is ignored. Linear is the
    // only kind that takes that unit.
    EXPECT_EQ(ScaleUnit(TScaleKind::None, "kN"), "mV");
    EXPECT_EQ(ScaleUnit(TScaleKind::Linear, "kN"), "kN");
    EXPECT_EQ(ScaleUnit(TScaleKind::Bridge, "kN"), "mV/V");
    EXPECT_EQ(ScaleUnit(TScaleKind::Strain, ""), "\xC2\xB5\xCE\xB5"); // µ (U+00B5) ε (U+03B5)

    for (TScaleKind k :
         {TScaleKind::None, TScaleKind::Linear, TScaleKind::Bridge, TScaleKind::Strain})
        EXPECT_EQ(ScaleKindFromName(ScaleKindName(k)), k);
    for (TBridgeConfig b : {B::Quarter, B::HalfBending, B::HalfPoisson, B::FullBending,
                            B::FullBendingPoisson, B::FullAxialPoisson})
        EXPECT_EQ(BridgeConfigFromName(BridgeConfigName(b)), b);
    EXPECT_EQ(BridgeConfigName(B::FullAxialPoisson), "full_axial_poisson");
    // Only the exact spelling that ScaleKindName returns is taken back, and the capitalised
    // "Linear" is refused.
    EXPECT_FALSE(ScaleKindFromName("Linear"));
    // A shortened bridge name does not match any configuration.
    EXPECT_FALSE(BridgeConfigFromName("half"));
}

TEST(ScalingTest, ScalesOneChannelOfInterleavedFramesInPlace) {
    // Two channels, three frames; only channel 1 (the second column) is scaled: 2 · (x − 1).
    std::vector<double> frames = {9, 1, 9, 2, 9, 4};
    const TChannelScaler scaler(Linear(2.0, 0.0), 1.0, 5.0);
    // The pointer starts at channel 1's first sample, with 3 frames at a stride of 2 doubles. The
    // samples 1, 2 and 4 become 2 · (x − 1) = 0, 2 and 6, and the 9s of channel 0 are never
    // touched.
    scaler.ApplyInPlace(frames.data() + 1, 3, 2);
    EXPECT_EQ(frames, (std::vector<double>{9, 0, 9, 2, 9, 6}));
    // A missing sample stays missing.
    EXPECT_TRUE(std::isnan(scaler(std::numeric_limits<double>::quiet_NaN())));
}

} // namespace
