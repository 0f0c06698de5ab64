#pragma once
// What a module stream is asked for and what it hands on: the module's address
// and channel set-up, the chunks of converted samples, and its states and faults
// as codes with their figures. No user text: each front end words these itself.

#include "wire/kovadefs.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace acquisition {

struct TServer {
    std::uint32_t Address = KOVA_SERVER_ADDRESS;
    std::uint16_t Port = KOVA_SERVER_PORT;
};

// "127.0.0.1:11111".
std::string ServerText(const TServer &server);

// Which module, and how it is set up. Crate empty: any crate; Slot negative: any
// slot (the first KOVA8 that opens).
struct TModuleRequest {
    std::string Crate;
    int Slot = -1;
    std::array<bool, KOVA8_MAX_CHANNELS> Enabled{true, true, true, true, true, true, true, true};
    std::array<int, KOVA8_MAX_CHANNELS> Range{}; // range index 0..7 of each channel
    int Reference = 1;                           // 0 = 2.5 V, 1 = 5.0 V
};

// The module a stream has opened, as a record describes it.
struct TModuleInfo {
    std::string Crate;
    int Slot = 0;
    std::string Serial;
    int Variant = 0;
    std::string FirmwareVersion;
    double SampleRateHz = 0.0;
    std::vector<int> Channels;   // channel numbers 1..8 in frame order
    std::vector<int> RangeIndex; // each frame column's range index 0..7
    double ReferenceVolts = 5.0;
};

// Converted samples in mV, frames interleaved in TModuleInfo::Channels order.
struct TChunk {
    std::size_t Module = 0; // the stream's place in its session
    int Segment = 0;        // 0 at the start, +1 after every gap
    // Counted from the stream's first sample; samples lost in a gap are not counted.
    std::uint64_t FirstIndex = 0;
    std::chrono::system_clock::time_point FirstUtc; // of the chunk's first frame
    // Seconds from the stream's first sample to this segment's first, by the clock
    // across gaps, never before the end of the samples handed on before it.
    double SegmentElapsed = 0.0;
    // The segment's first sample's UTC time and index, the same in all its chunks.
    std::chrono::system_clock::time_point SegmentUtc;
    std::uint64_t SegmentFirstIndex = 0;
    double SampleRateHz = 0.0;
    std::size_t Channels = 0;
    std::size_t Frames = 0;
    std::shared_ptr<const std::vector<double>> Samples; // Frames * Channels values
    // The new segment's first chunk (also the very first).
    bool SegmentStart = false;
};

enum class TStreamState {
    Opening,   // looking for the module, opening and configuring it
    Ready,     // configured, waiting for the session's start
    Running,   // samples flow
    Reopening, // a fault closed the module; it is opened again every second
    GivenUp,   // not back in time, or back with another rate: the stream is over
    Failed,    // could not be had at the start: the stream is over
    Stopped,   // stopped on request
};

enum class TStreamFault {
    None,
    ServerUnreachable,   // the crate list could not be had
    NoSuchCrate,         // the crate serial is not listed (Figures: the crates that are)
    CrateFailed,         // the crate could not be opened or asked
    NoSuchSlot,          // the slot holds no KOVA8 (Figures: the slots that do)
    NoModule,            // no KOVA8 in the crates searched
    Busy,                // another program holds the module
    OpenFailed,          // the module would not open (firmware refused, server fault)
    ReferenceNotOffered, // variant 0 takes only 5.0 V
    NoChannels,          // no channel enabled
    SetAdcRefused,
    StartRefused,
    Stall,         // no sample for the stall time
    Link,          // the link broke
    Corrupt,       // malformed words
    RateChanged,   // the module came back with another rate (Numbers: old, new)
    NotBackInTime, // reopening lasted past the give-up time
};

// True for the faults of the start that waiting cannot mend (a wrong address or set-up).
bool IsSetupFault(TStreamFault fault);

struct TStreamEvent {
    std::size_t Module = 0;
    TStreamState State = TStreamState::Opening;
    TStreamFault Fault = TStreamFault::None;
    int Segment = 0;                // with Running: the segment now flowing
    std::uint64_t NextIndex = 0;    // with Running after a gap: the first index of the new segment
    std::vector<std::string> Names; // figures of the fault: crates, a crate serial
    std::vector<int> Numbers;       // slots, a status
    std::vector<double> Values;     // rates
    // Opening only: the first attempt failed and the stream keeps trying.
    bool Retrying = false;
};

// How a stream runs.
struct TStreamOptions {
    TServer Server;
    std::string FirmwarePath; // empty: the one the program ships with (acquisition/firmware.h)
    // At the start: how long to keep trying for the server and the module (0: one try).
    // After a fault: how long to keep reopening (0: for ever).
    double GiveUpAfter = 0.0;
    double StallSeconds = 3.0;
    double ReopenEverySeconds = 1.0;
};

} // namespace acquisition
