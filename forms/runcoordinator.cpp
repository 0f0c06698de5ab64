#include "forms/runcoordinator.h"

TRunAction TRunCoordinator::Ask(TRunRequest request, const TRunFacts &facts,
                                TDiscoveryArgs discovery) {
    switch (request) {
    case TRunRequest::Discovery:
        return Discovery(facts, discovery);
    case TRunRequest::DiscoveryMessage:
        return DiscoveryMessage(facts, discovery);
    case TRunRequest::Start:
        // Only from rest: a discovery, a stop or a close under way, or a
        // discovery held for the measurement thread to go, start nothing.
        if (state_ != TRunState::Idle || held_ != Held::Nothing)
            return TRunAction::None;
        state_ = TRunState::Starting;
        return TRunAction::Post;
    case TRunRequest::StartMessage:
        if ((state_ != TRunState::Starting && state_ != TRunState::Idle) ||
            held_ != Held::Nothing) {
            // A discovery asked meanwhile goes first; a close starts nothing.
            if (state_ == TRunState::Starting)
                state_ = TRunState::Idle;
            return TRunAction::Refuse;
        }
        state_ = TRunState::Starting;
        return TRunAction::Create;
    case TRunRequest::StartOver:
        if (held_ != Held::Discovery)
            return TRunAction::None;
        // The discovery asked during the start: every discovery command stops
        // the measurement first, which it could not do while the start ran.
        if (state_ == TRunState::Measuring)
            return TRunAction::Stop;
        if (state_ == TRunState::Idle)
            return ThreadGone();
        return TRunAction::None;
    case TRunRequest::Stop:
        if (!facts.MeasurementThread || state_ != TRunState::Measuring)
            return TRunAction::None;
        state_ = TRunState::Stopping;
        return facts.MeasurementStepBeneath ? TRunAction::StopLater : TRunAction::StopAndWait;
    case TRunRequest::Escape:
        return Escape(facts);
    case TRunRequest::Close:
        return Close(facts);
    case TRunRequest::ExitCommand:
        // A handler that waits for a thread holds the busy flag rightly; the
        // close then waits for that handler's stop.
        return WaitingForThreadEnd() ? TRunAction::None : TRunAction::ClearBusy;
    case TRunRequest::DiscoveryEnd:
        if (state_ != TRunState::Discovering)
            return TRunAction::None;
        state_ = TRunState::Idle;
        return ThreadGone();
    case TRunRequest::MeasurementEnd:
        if (state_ != TRunState::Stopping)
            return TRunAction::None;
        state_ = TRunState::Idle;
        return ThreadGone();
    }
    return TRunAction::None;
}

TRunAction TRunCoordinator::Discovery(const TRunFacts &facts, TDiscoveryArgs args) {
    if (ClosingOrClosed() || held_ == Held::Discovery || facts.DiscoveryRunning ||
        !DiscoveryRequestAllowed())
        return TRunAction::None;
    switch (state_) {
    case TRunState::Idle:
        state_ = TRunState::DiscoveryQueued;
        return TRunAction::Post;
    case TRunState::Starting:
    case TRunState::Stopping:
        HoldDiscovery(args);
        return TRunAction::Hold;
    case TRunState::Measuring:
        HoldDiscovery(args);
        return TRunAction::StopThenHold;
    default:
        return TRunAction::None;
    }
}

TRunAction TRunCoordinator::DiscoveryMessage(const TRunFacts &, TDiscoveryArgs args) {
    // A message still queued when the window began to close starts nothing.
    if (ClosingOrClosed())
        return TRunAction::None;
    switch (state_) {
    case TRunState::Idle:
    case TRunState::DiscoveryQueued:
        state_ = TRunState::Discovering;
        return TRunAction::Create;
    case TRunState::Starting:
    case TRunState::Stopping:
        if (held_ == Held::Discovery)
            return TRunAction::None;
        HoldDiscovery(args);
        return TRunAction::Hold;
    case TRunState::Measuring:
        if (held_ == Held::Discovery)
            return TRunAction::None;
        HoldDiscovery(args);
        return TRunAction::StopThenHold;
    default:
        return TRunAction::None;
    }
}

TRunAction TRunCoordinator::Close(const TRunFacts &facts) {
    if (state_ == TRunState::Closing)
        return TRunAction::Ignore;
    if (state_ == TRunState::Closed)
        return TRunAction::CloseOnly;
    // A close while a handler holds the busy flag does not save; the exit
    // command clears the flag first.
    const bool saves = facts.ExitCommand || !facts.Busy;
    if (state_ == TRunState::Stopping || facts.StepBeneath) {
        // A worker may still use the module, or waits beneath this call for a
        // step of its own: the close comes again once the thread has gone,
        // saving when any close so held would have saved.
        heldCloseSaves_ = (held_ == Held::Close && heldCloseSaves_) || saves;
        held_ = Held::Close;
        if (state_ == TRunState::Measuring && facts.MeasurementStepBeneath)
            return TRunAction::StopThenHold;
        return TRunAction::Hold;
    }
    // A held close, asked again, saves as it came.
    closeSaves_ = held_ == Held::Close ? heldCloseSaves_ : saves;
    held_ = Held::Nothing;
    heldCloseSaves_ = false;
    state_ = TRunState::Closing;
    return TRunAction::CloseNow;
}

TRunAction TRunCoordinator::Escape(const TRunFacts &facts) const {
    // A stop or the closing sequence already waits for the thread: nothing is
    // left to ask, and the busy flag belongs to the handler that waits.
    if (WaitingForThreadEnd())
        return TRunAction::Swallow;
    if (state_ == TRunState::Closed)
        return TRunAction::None;
    if (facts.Busy || facts.DiscoveryRunning)
        return TRunAction::ClearBusy;
    return facts.MeasurementShown ? TRunAction::Stop : TRunAction::None;
}

TRunAction TRunCoordinator::ThreadGone() {
    if (held_ == Held::Discovery) {
        held_ = Held::Nothing;
        state_ = TRunState::DiscoveryQueued;
        return TRunAction::PostHeld;
    }
    if (held_ == Held::Close)
        return TRunAction::ReplayClose;
    return TRunAction::None;
}

void TRunCoordinator::HoldDiscovery(TDiscoveryArgs args) {
    held_ = Held::Discovery;
    discovery_ = args;
}

void TRunCoordinator::DiscoveryNotCreated() {
    if (state_ == TRunState::Discovering)
        state_ = TRunState::Idle;
    discoveryRefused_ = true;
}

void TRunCoordinator::StartNotCreated() {
    if (state_ == TRunState::Starting)
        state_ = TRunState::Idle;
}

void TRunCoordinator::StartAnnounced() {
    if (state_ == TRunState::Starting)
        state_ = TRunState::Measuring;
}

void TRunCoordinator::BeginShutDown() {
    if (state_ != TRunState::Closed)
        state_ = TRunState::Closing;
    held_ = Held::Nothing;
}

void TRunCoordinator::ClosingDone() {
    state_ = TRunState::Closed;
}

void TRunCoordinator::Shown() {
    if (state_ == TRunState::Closed)
        state_ = TRunState::Idle;
}
