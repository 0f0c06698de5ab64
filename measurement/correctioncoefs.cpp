/*
 * Decodes an EEPROM block of correction coefficients into one reference voltage's half of the
 * table, keeping each raw 24-bit code next to its converted value. Offsets become millivolts
 * scaled by the range's full scale; scales become plain factors.
 */
#include "measurement/correctioncoefs.h"

#include "measurement/rangetable.h"

#include <cstring>

namespace {

// Code scale of the ADC (2^23) and the offset factor; the factor is applied
// in extended precision and the product rounded to double, as the module's
// calibration software computes it.
constexpr std::int32_t kCodeMid = kova8::kCodeMid;
constexpr long double kOffsetFactor = 1.39434289932250969353L;
constexpr double kScaleFactor = 1.70989918776368782849e-7; // 1 / 5848298

std::int32_t Read24(const std::uint8_t *p) {
    return static_cast<std::int32_t>(kova8::GetCode24(p));
}

} // namespace

void ClearCoefsTable(TCorrectionCoefsTable &table) { std::memset(&table, 0, sizeof(table)); }

std::uint16_t CoefsBlockAddress(int referenceIndex) {
    return referenceIndex == 0 ? kCoefsBlockAddress25V : kCoefsBlockAddress50V;
}

double CoefsFullScaleMv(int rangeCode) {
    return kova8::FullScaleMv(rangeCode);
}

double OffsetFromCode(std::int32_t offsetCode, int rangeCode) {
    // The code is centred on kCodeMid, so a code equal to it gives 0 mV; the factor product is
    // rounded to double before the full-scale ratio is applied.
    const auto product = static_cast<double>(static_cast<long double>(offsetCode - kCodeMid) *
                                             kOffsetFactor);
    return product * CoefsFullScaleMv(rangeCode) / static_cast<double>(kCodeMid);
}

double ScaleFromCode(std::int32_t scaleCode) {
    return static_cast<double>(scaleCode) * kScaleFactor;
}

void DecodeCoefsBlock(std::span<const std::uint8_t> block, int referenceIndex,
                      TCorrectionCoefsTable &table) {
    if (block.size() < kCoefsBlockLength || referenceIndex < 0 ||
        referenceIndex >= kCoefsReferenceCount) {
        // A short block or a reference index outside the table leaves the table untouched.
        return;
    }
    for (int code = 0; code < kCoefsRangeCount; ++code) {
        // Records are stored by module range code, but the table is indexed by range index.
        const int range = RangeIndexFromModuleCode(code);
        for (int channel = 0; channel < kCoefsChannelCount; ++channel) {
            const std::uint8_t *record =
                block.data() + kCoefsRecordSize * (kCoefsChannelCount * code + channel);
            TCorrectionCoefsEntry &entry = table.Entries[referenceIndex][range][channel];
            entry.OffsetCode = Read24(record);
            entry.ScaleCode = Read24(record + 3);
            entry.Offset = OffsetFromCode(entry.OffsetCode, code);
            entry.Scale = ScaleFromCode(entry.ScaleCode);
        }
    }
}
