// A descriptor's ADC fields in the form the wire carries them, so the module library and the
// in-process fake hand the same configuration to the same check.
#pragma once

#include "kovalib/kova8api.h"
#include "wire/kovaproto.h"

#include <algorithm>

namespace kova8 {

inline kovaproto::AdcConfig AdcConfigOf(const Kova8Descriptor &d) {
    kovaproto::AdcConfig c;
    c.RecordSize = d.RecordSize;
    c.Mode = d.AcquisitionMode;
    c.Switch1 = d.Switch1;
    c.Switch2 = d.Switch2;
    c.Count = d.LChannelCount;
    std::copy(std::begin(d.LChannels), std::end(d.LChannels), c.Channels.begin());
    c.Reference = d.ReferenceVoltage;
    c.Reserved92 = d.Reserved92;
    return c;
}

} // namespace kova8
