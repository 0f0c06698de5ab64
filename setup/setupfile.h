#pragma once
// Reading and writing the measurement setup file (setup.h).
//
// Loading validates everything: an unknown key, a missing key, a value of the
// wrong type or out of its range, a duplicate module (crate and slot) or
// channel is refused with one TSetupError naming the key's path in the file
// (modules[0].channels[1].scale.gauge_factor) and what is allowed there.
//
// Messages are data: an error code, the path and the details. SetupErrorText
// words them in English or in Russian; the recorder and the monitor choose the
// language as they choose their own (by the locale) and put the words after
// their own prefix, e.g.
//   modules[0].channels[1].scale.gauge_factor: must be a number above 0
//   modules[0].channels[1].scale.gauge_factor: должно быть числом больше 0
//
// Saving writes every key in a fixed order, pretty with two spaces, UTF-8, so
// the same setup gives the same bytes and a file read and saved again is
// unchanged. SetupJson(setup, false) is the compact one-line text a recording
// keeps (the HDF5 attribute "setup", the CSV's sidecar).

#include "setup/setup.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace setup {

enum class TSetupErrorCode {
    CannotRead,       // Detail: the system's reason
    CannotWrite,      // Detail: the system's reason
    NotJson,          // Detail: the parser's reason (with its place in the text)
    NotSetup,         // the text is not an object with "kova8_setup"
    UnknownVersion,   // kova8_setup is not 1; Detail: the version found
    UnknownKey,       // Allowed: the keys allowed at this place
    MissingKey,       // Path: the key that is missing
    WrongType,        // Expected: what the value must be
    OutOfRange,       // Low/High: the bounds (see TSetupError)
    NotOneOf,         // Allowed: the words allowed
    NotZero,          // a number other than 0 is needed
    BadServer,        // not HOST:PORT with a port from 1 to 65535
    BadCrate,         // not 1 to 15 characters
    SamePoints,       // the two points of a linear scaling share their mV
    Excludes,         // Other: the key that cannot be given with this one
    Requires,         // Other: the key this one needs
    LeadOnFullBridge, // lead correction on a full bridge
    FixedUnit,        // Allowed[0]: the only unit this scaling has
    LimitOrder,       // Other: the limit this one must lie beyond (above, for High)
    DuplicateModule,  // Other: the path of the module with the same crate and slot
    DuplicateChannel, // Other: the path of the channel with the same number
};

enum class TExpected { Object, Array, String, Number, Integer, Boolean, TwoPoints };

struct TSetupError {
    TSetupErrorCode Code = TSetupErrorCode::NotSetup;
    // The key's path: "block_seconds", "modules[0].channels[1].scale.kind";
    // empty for the whole file.
    std::string Path;
    std::vector<std::string> Allowed;
    std::string Other;
    std::string Detail;
    TExpected Expected = TExpected::Number;
    // OutOfRange: the bounds that are set, each inclusive or not; Integer when
    // a whole number is needed.
    std::optional<double> Low;
    std::optional<double> High;
    bool LowInclusive = true;
    bool HighInclusive = true;
    bool Integer = false;
    // LimitOrder: whether this limit must lie above Other (else below it).
    bool Above = true;
};

enum class TSetupLanguage { English, Russian };

// "PATH: what is wrong and what is allowed", UTF-8; without the path and its
// colon when the error concerns the whole file.
std::string SetupErrorText(const TSetupError &e, TSetupLanguage language = TSetupLanguage::English);

// The setup in text; nullopt and error when it is refused.
std::optional<TSetup> ParseSetup(std::string_view text, TSetupError &error);
std::optional<TSetup> LoadSetup(const std::string &path, TSetupError &error);

// The file's text: pretty (the file) or compact (one line, for a recording).
std::string SetupJson(const TSetup &s, bool pretty = true);
// Writes the file whole or not at all (a temporary beside it, then renamed).
bool SaveSetup(const TSetup &s, const std::string &path, TSetupError &error);

// What loading the saved text would say of a setup built or edited in code:
// nullopt when it is valid.
std::optional<TSetupError> ValidateSetup(const TSetup &s);

} // namespace setup
