#include "measurement/limits.h"

#include <cmath>

namespace {

// How deep the value is into one side's limits: 0 none, 1 warning, 2 alarm.
// Depth `current` and below are kept until the value has come back by the
// hysteresis; deeper ones are entered at the limit itself. `beyond(v, limit)`
// says whether v has reached the limit, `stillIn(v, limit)` whether it has not
// yet come back from it by the hysteresis.
template <typename Beyond, typename StillIn>
int Depth(double value, int current, const std::optional<double> &warn,
          const std::optional<double> &alarm, Beyond beyond, StillIn stillIn) {
    const auto at = [&](int depth, const std::optional<double> &limit) {
        if (!limit)
            return false;
        return beyond(value, *limit) || (depth <= current && stillIn(value, *limit));
    };
    if (at(2, alarm))
        return 2;
    if (at(1, warn))
        return 1;
    return 0;
}

} // namespace

std::string_view LimitStateName(TLimitState state) {
    switch (state) {
    case TLimitState::Normal:
        return "normal";
    case TLimitState::WarnLow:
        return "warn_low";
    case TLimitState::WarnHigh:
        return "warn_high";
    case TLimitState::AlarmLow:
        return "alarm_low";
    case TLimitState::AlarmHigh:
        return "alarm_high";
    }
    return {};
}

std::optional<TLimitEvent> TLimitChannel::Update(double time, double value) {
    if (std::isnan(value))
        return std::nullopt;
    const double h = Settings.Hysteresis;
    const int highNow = Current == TLimitState::AlarmHigh  ? 2
                        : Current == TLimitState::WarnHigh ? 1
                                                           : 0;
    const int lowNow = Current == TLimitState::AlarmLow  ? 2
                       : Current == TLimitState::WarnLow ? 1
                                                         : 0;
    const int high = Depth(
        value, highNow, Settings.WarnHigh, Settings.AlarmHigh,
        [](double v, double limit) { return v >= limit; },
        [h](double v, double limit) { return v > limit - h; });
    const int low = Depth(
        value, lowNow, Settings.WarnLow, Settings.AlarmLow,
        [](double v, double limit) { return v <= limit; },
        [h](double v, double limit) { return v < limit + h; });

    TLimitState next = TLimitState::Normal;
    if (high == 2)
        next = TLimitState::AlarmHigh;
    else if (low == 2)
        next = TLimitState::AlarmLow;
    else if (high == 1)
        next = TLimitState::WarnHigh;
    else if (low == 1)
        next = TLimitState::WarnLow;
    if (next == Current)
        return std::nullopt;
    TLimitEvent e{time, Channel, value, next, Current};
    Current = next;
    return e;
}

void TLimitChannel::UpdateSamples(double t0, double dt, const double *values, std::size_t n,
                                  std::size_t stride, std::vector<TLimitEvent> &events) {
    for (std::size_t i = 0; i < n; ++i)
        if (auto e = Update(t0 + static_cast<double>(i) * dt, values[i * stride]))
            events.push_back(*e);
}
