/*
 * Each answer checks the configuration in a fixed order: first an unknown crate, then that crate's
 * configured refusal, then the answer built from the world.
 */
#include "sim/crate.h"

namespace sim {

kovaproto::Status OpenCrate(const World &world, const std::string &serial) {
    if (serial.empty())
        return kovaproto::kOk;
    const CrateConfig *crate = world.FindCrate(serial);
    if (!crate)
        return kovaproto::kNotFound;
    return crate->RefuseOpen ? kovaproto::kRefused : kovaproto::kOk;
}

kovaproto::Status ListCrates(const World &world, CrateSerials &serials) {
    serials = {};
    if (world.RefuseCrateList)
        return kovaproto::kRefused;
    for (std::size_t i = 0; i < serials.size() && i < world.Crates.size(); ++i)
        serials[i] = world.Crates[i].Serial;
    return kovaproto::kOk;
}

kovaproto::Status CrateModules(const World &world, const std::string &serial, SlotTable &ids) {
    ids = {};
    // The empty serial is the listing, which OpenCrate always accepts; it has no slots, so it gets
    // kBadState just as a crate gone from the world does.
    const CrateConfig *crate = serial.empty() ? nullptr : world.FindCrate(serial);
    if (!crate)
        return kovaproto::kBadState;
    if (crate->RefuseModuleQuery)
        return kovaproto::kRefused;
    ids = SlotIds(*crate);
    return kovaproto::kOk;
}

} // namespace sim
