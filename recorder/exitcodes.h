#pragma once
// The recorder's exit codes.

namespace recorder {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

} // namespace recorder
