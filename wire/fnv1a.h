// The 32-bit FNV-1a hash: the firmware image's checksum and the seed of what the
// simulated module derives from a serial. One definition, so the image the tools
// write and the one the server checks cannot drift apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kovahash {

constexpr std::uint32_t kFnv1aBasis = 2166136261u;
constexpr std::uint32_t kFnv1aPrime = 16777619u;

constexpr std::uint32_t Fnv1a(const std::uint8_t *data, std::size_t size) {
    std::uint32_t h = kFnv1aBasis;
    for (std::size_t i = 0; i < size; ++i) {
        h ^= data[i];
        h *= kFnv1aPrime;
    }
    return h;
}

constexpr std::uint32_t Fnv1a(std::string_view text) {
    std::uint32_t h = kFnv1aBasis;
    for (char ch : text) {
        h ^= static_cast<unsigned char>(ch);
        h *= kFnv1aPrime;
    }
    return h;
}

} // namespace kovahash
