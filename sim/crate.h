// A crate's answers to a link, socket-free: opening a crate (or the listing, serial ""), the
// list of crates and the module identifier in each slot, with the refusals the world
// configures. The crate server and the tests' in-process device both answer through these,
// so the two cannot disagree on listing, refusals or slots.
#pragma once

#include "sim/world.h"
#include "wire/kovadefs.h"
#include "wire/kovaproto.h"

#include <array>
#include <cstdint>
#include <string>

namespace sim {

using CrateSerials = std::array<std::string, KOVA_MAX_CRATES>; // "" after the last crate
using SlotTable = std::array<std::uint16_t, KOVA_MAX_SLOTS>;   // 0: an empty slot

// A link opens a crate by serial, or the listing with "".
kovaproto::Status OpenCrate(const World &world, const std::string &serial);
// Any open link may list the crates, in the configuration's order.
kovaproto::Status ListCrates(const World &world, CrateSerials &serials);
// Only a link that opened a crate by serial may ask for its slots; the listing, or a crate
// gone since the link opened it, is in the wrong state for it.
kovaproto::Status CrateModules(const World &world, const std::string &serial, SlotTable &ids);

} // namespace sim
