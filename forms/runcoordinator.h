#pragma once
// What the window's runs do when a request comes: a discovery, a measurement
// start or stop, the Escape key, a close, the exit command, a thread's end.
// One state and one request held until the measurement thread has gone,
// decided here without a window; the window carries out the answer (posts its
// messages, creates, stops and waits for its threads, closes) and keeps the
// threads themselves.

#include <cstdint>

enum class TRunState : std::uint8_t {
    Idle,            // no thread, nothing asked
    DiscoveryQueued, // the discovery message is posted, its thread not yet made
    Discovering,     // a discovery thread exists
    Starting,        // the start message is posted, or its thread not yet announced
    Measuring,       // a measurement thread exists
    Stopping,        // the measurement thread is told to end, and has not yet gone
    Closing,         // the closing sequence runs (it waits for the threads itself)
    Closed,          // the closing sequence has run
};

enum class TRunRequest : std::uint8_t {
    Discovery,        // RequestDiscovery
    DiscoveryMessage, // the discovery message reaches the window
    Start,            // StartThread
    StartMessage,     // the start message reaches the window
    StartOver,        // StartThread's wait has ended
    Stop,             // StopThread
    Escape,           // the Escape key
    Close,            // the window is asked to close (title bar, Alt+F4, close())
    ExitCommand,      // "Выход"
    DiscoveryEnd,     // the discovery thread's end callback
    MeasurementEnd,   // the measurement thread has gone (a stop's end)
};

enum class TRunAction : std::uint8_t {
    None,         // nothing: dropped, refused, or already under way
    Post,         // post the request's message
    Hold,         // kept until the measurement thread has gone
    StopThenHold, // kept, and the measurement is stopped now
    Create,       // create the message's thread
    Refuse,       // the start message starts nothing
    StopAndWait,  // stop the measurement thread, waiting here for it to go
    StopLater,    // tell it to stop; the stop ends when it has gone (a step of
                  // its own runs beneath the caller and cannot be waited for)
    Stop,         // Escape: StopThread
    ClearBusy,    // Escape, exit command: clear the busy flag
    Swallow,      // Escape: taken, nothing else
    CloseNow,     // run the closing sequence, then the window closes
    CloseOnly,    // the window closes; the sequence has already run
    Ignore,       // the close is refused; the sequence under way closes the window
    PostHeld,     // post the held discovery request
    ReplayClose,  // ask the held close again
};

// What the window tells about the moment of a request.
struct TRunFacts {
    bool Busy = false;              // the busy flag
    bool DiscoveryRunning = false;  // the discovery thread's running flag
    bool MeasurementThread = false; // a measurement thread object exists
    // A synchronised step of a thread runs beneath the caller (its dialog
    // runs events); of the measurement thread in particular.
    bool StepBeneath = false;
    bool MeasurementStepBeneath = false;
    // Escape: the multimeter page is shown and its measurement not finished.
    bool MeasurementShown = false;
    // Close: asked by the exit command.
    bool ExitCommand = false;
};

struct TDiscoveryArgs {
    std::uint16_t Mode = 0;
    bool UseSettings = false;
};

class TRunCoordinator {
public:
    TRunState State() const { return state_; }

    // The request held until the measurement thread has gone: a discovery,
    // or a close (which takes the place of a held discovery).
    bool HoldsDiscovery() const { return held_ == Held::Discovery; }
    bool HoldsClose() const { return held_ == Held::Close; }
    TDiscoveryArgs HeldDiscovery() const { return discovery_; }

    // Decides what a request does now and moves to the next state.
    TRunAction Ask(TRunRequest request, const TRunFacts &facts, TDiscoveryArgs discovery = {});

    // Outcomes the window reports back.
    void DiscoveryNotCreated(); // no thread: no later discovery request is taken
    void StartNotCreated();     // no thread: the window closes
    void StartAnnounced();      // the measurement thread has announced itself
    void BeginShutDown();       // the threads are ended whatever was asked (the window goes)
    void ClosingDone();         // the closing sequence has run
    void Shown();               // the window is shown again after a close

    // Whether the last close the window carries out saves the settings (the
    // close's own, or the one of the close it replays).
    bool CloseSaves() const { return closeSaves_; }

    // The Parts' request flags, as views of the state.
    bool DiscoveryRequestAllowed() const {
        return !discoveryRefused_ && state_ != TRunState::DiscoveryQueued &&
               state_ != TRunState::Discovering;
    }
    bool MeasurementRequestAllowed() const { return state_ != TRunState::Starting; }
    // Nothing new may start: the window is closing, or a close waits.
    bool ClosingOrClosed() const {
        return state_ == TRunState::Closing || state_ == TRunState::Closed || held_ == Held::Close;
    }
    // A handler waits for the measurement thread to go: a stop, or the
    // closing sequence.
    bool WaitingForThreadEnd() const {
        return state_ == TRunState::Stopping || state_ == TRunState::Closing;
    }

private:
    enum class Held : std::uint8_t { Nothing, Discovery, Close };

    TRunAction Discovery(const TRunFacts &facts, TDiscoveryArgs args);
    TRunAction DiscoveryMessage(const TRunFacts &facts, TDiscoveryArgs args);
    TRunAction Close(const TRunFacts &facts);
    TRunAction Escape(const TRunFacts &facts) const;
    // The measurement thread has gone, or was never made: what was held.
    TRunAction ThreadGone();
    void HoldDiscovery(TDiscoveryArgs args);

    TRunState state_ = TRunState::Idle;
    Held held_ = Held::Nothing;
    TDiscoveryArgs discovery_;
    bool heldCloseSaves_ = false;
    bool closeSaves_ = false;
    bool discoveryRefused_ = false;
};
