#pragma once
// Warning and alarm limits of one channel, with hysteresis, and the peak hold
// beside them. Values are the channel's scaled values (its unit).
//
// A limit is entered when the value reaches it (value ≥ a high limit,
// value ≤ a low limit) and left only when the value has come back by the
// hysteresis (value ≤ high − hysteresis, value ≥ low + hysteresis), so a value
// hovering at a limit does not flood the alarm list. An alarm outranks a
// warning; from an alarm the value falls back to the warning it is still in,
// not straight to normal. With a hysteresis of 0 the state is simply where the
// value lies.

#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

struct TLimitSettings {
    std::optional<double> WarnLow;
    std::optional<double> WarnHigh;
    std::optional<double> AlarmLow;
    std::optional<double> AlarmHigh;
    double Hysteresis = 0.0; // ≥ 0, in the channel's unit

    bool Any() const { return WarnLow || WarnHigh || AlarmLow || AlarmHigh; }
    bool operator==(const TLimitSettings &) const = default;
};

enum class TLimitState { Normal, WarnLow, WarnHigh, AlarmLow, AlarmHigh };

// "normal", "warn_low", "warn_high", "alarm_low", "alarm_high": the setup
// file's key names, for logs and files; the windows word them themselves.
std::string_view LimitStateName(TLimitState state);
inline bool IsAlarm(TLimitState s) {
    return s == TLimitState::AlarmLow || s == TLimitState::AlarmHigh;
}
inline bool IsWarning(TLimitState s) {
    return s == TLimitState::WarnLow || s == TLimitState::WarnHigh;
}

// A change of a channel's state, for the alarm list. Kind is the state entered
// (Normal when the value has come back).
struct TLimitEvent {
    double Time = 0.0; // the caller's clock, as given to Update
    int Channel = 0;   // as given to the TLimitChannel
    double Value = 0.0;
    TLimitState Kind = TLimitState::Normal;
    TLimitState From = TLimitState::Normal;

    bool operator==(const TLimitEvent &) const = default;
};

// One channel's state machine.
class TLimitChannel {
public:
    TLimitChannel() = default;
    TLimitChannel(int channel, const TLimitSettings &settings)
        : Channel(channel), Settings(settings) {}

    // The state after value; an event when it changed. A NaN changes nothing.
    std::optional<TLimitEvent> Update(double time, double value);
    // Every sample of n spaced stride apart, the first at t0 and the next dt
    // later; each change goes to events.
    void UpdateSamples(double t0, double dt, const double *values, std::size_t n,
                       std::size_t stride, std::vector<TLimitEvent> &events);

    TLimitState State() const { return Current; }
    const TLimitSettings &Limits() const { return Settings; }
    // New limits keep the state; the next value judges it by them.
    void SetLimits(const TLimitSettings &settings) { Settings = settings; }
    // Back to normal without an event, as after a gap or a new tare.
    void Reset() { Current = TLimitState::Normal; }

private:
    int Channel = 0;
    TLimitSettings Settings;
    TLimitState Current = TLimitState::Normal;
};

// Min and max since the last reset (peak hold).
class TPeakHold {
public:
    void Add(double value) {
        if (value < Lowest)
            Lowest = value;
        if (value > Highest)
            Highest = value;
    }
    // A block's extremes at once.
    void Add(double low, double high) {
        Add(low);
        Add(high);
    }
    void AddSamples(const double *values, std::size_t n, std::size_t stride = 1) {
        for (std::size_t i = 0; i < n; ++i)
            Add(values[i * stride]);
    }
    bool Empty() const { return Lowest > Highest; }
    // +inf and −inf while empty.
    double Min() const { return Lowest; }
    double Max() const { return Highest; }
    void Reset() { *this = TPeakHold(); }

private:
    double Lowest = std::numeric_limits<double>::infinity();
    double Highest = -std::numeric_limits<double>::infinity();
};
