/*
 * Tests TRunCoordinator, which answers each window request with an action while moving between
 * eight run states. In brings a coordinator to a state through the same requests the window sends,
 * and Usual supplies the facts the window would report there. kTable fixes the action and the next
 * state for every pair of state and request. Further tests cover the facts that change an answer:
 * the busy flag, steps beneath a thread, held closes and held discoveries. Notifications such as
 * StartAnnounced, ClosingDone and Shown reach the coordinator outside Ask.
 */
#include "forms/runcoordinator.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

using S = TRunState;
using R = TRunRequest;
using A = TRunAction;

// Names for trace output; "?" covers values outside the listed enumerators.
const char *Name(S s) {
    switch (s) {
    case S::Idle:
        return "Idle";
    case S::DiscoveryQueued:
        return "DiscoveryQueued";
    case S::Discovering:
        return "Discovering";
    case S::Starting:
        return "Starting";
    case S::Measuring:
        return "Measuring";
    case S::Stopping:
        return "Stopping";
    case S::Closing:
        return "Closing";
    case S::Closed:
        return "Closed";
    }
    return "?";
}

const char *Name(R r) {
    switch (r) {
    case R::Discovery:
        return "Discovery";
    case R::DiscoveryMessage:
        return "DiscoveryMessage";
    case R::Start:
        return "Start";
    case R::StartMessage:
        return "StartMessage";
    case R::StartOver:
        return "StartOver";
    case R::Stop:
        return "Stop";
    case R::Escape:
        return "Escape";
    case R::Close:
        return "Close";
    case R::ExitCommand:
        return "ExitCommand";
    case R::DiscoveryEnd:
        return "DiscoveryEnd";
    case R::MeasurementEnd:
        return "MeasurementEnd";
    }
    return "?";
}

// All states and requests, used both to prove the table complete and to drive the flag test.
const std::vector<S> kStates{S::Idle,      S::DiscoveryQueued, S::Discovering, S::Starting,
                             S::Measuring, S::Stopping,        S::Closing,     S::Closed};
const std::vector<R> kRequests{
    R::Discovery,     R::DiscoveryMessage, R::Start, R::StartMessage, R::StartOver,
    R::Stop,          R::Escape,           R::Close, R::ExitCommand,  R::DiscoveryEnd,
    R::MeasurementEnd};

// A coordinator brought to a state the way the window brings it there.
TRunCoordinator In(S state) {
    // Each state is reached from Idle by requests and notifications only.
    TRunCoordinator c;
    const TRunFacts none;
    TRunFacts thread;
    thread.MeasurementThread = true;
    switch (state) {
    case S::Idle:
        break;
    case S::DiscoveryQueued:
        // Discovery alone posts and queues; the DiscoveryMessage that follows creates the thread.
        c.Ask(R::Discovery, none);
        break;
    case S::Discovering:
        c.Ask(R::Discovery, none);
        c.Ask(R::DiscoveryMessage, none);
        break;
    case S::Starting:
        c.Ask(R::Start, none);
        break;
    case S::Measuring:
    case S::Stopping:
        c.Ask(R::Start, none);
        c.Ask(R::StartMessage, none);
        // Start and StartMessage alone leave the coordinator in Starting; only StartAnnounced
        // makes it Measuring.
        c.StartAnnounced();
        if (state == S::Stopping)
            c.Ask(R::Stop, thread);
        break;
    case S::Closing:
    case S::Closed:
        c.Ask(R::Close, none);
        if (state == S::Closed)
            c.ClosingDone();
        break;
    }
    // Guards the helper itself, since a row means nothing if its starting state was not reached.
    EXPECT_EQ(c.State(), state) << Name(state);
    return c;
}

// What the window tells in each state when nothing out of the way happens:
// a discovery thread runs while discovering, a measurement thread exists
// while measuring or stopping, and its values are shown while measuring.
TRunFacts Usual(S state) {
    // Every other fact stays false: not busy, no exit command, no step beneath.
    TRunFacts f;
    f.DiscoveryRunning = state == S::Discovering;
    f.MeasurementThread = state == S::Measuring || state == S::Stopping;
    f.MeasurementShown = state == S::Measuring;
    return f;
}

// One row per state and request: the action Ask returns and the state after it.
struct Row {
    S state;
    R request;
    A action;
    S next;
};

// Every state and request, with the usual facts.
const Row kTable[] = {
    {S::Idle, R::Discovery, A::Post, S::DiscoveryQueued},
    {S::Idle, R::DiscoveryMessage, A::Create, S::Discovering},
    {S::Idle, R::Start, A::Post, S::Starting},
    {S::Idle, R::StartMessage, A::Create, S::Starting},
    {S::Idle, R::StartOver, A::None, S::Idle},
    {S::Idle, R::Stop, A::None, S::Idle},
    {S::Idle, R::Escape, A::None, S::Idle},
    {S::Idle, R::Close, A::CloseNow, S::Closing},
    {S::Idle, R::ExitCommand, A::ClearBusy, S::Idle},
    {S::Idle, R::DiscoveryEnd, A::None, S::Idle},
    {S::Idle, R::MeasurementEnd, A::None, S::Idle},

    {S::DiscoveryQueued, R::Discovery, A::None, S::DiscoveryQueued},
    {S::DiscoveryQueued, R::DiscoveryMessage, A::Create, S::Discovering},
    {S::DiscoveryQueued, R::Start, A::None, S::DiscoveryQueued},
    {S::DiscoveryQueued, R::StartMessage, A::Refuse, S::DiscoveryQueued},
    {S::DiscoveryQueued, R::StartOver, A::None, S::DiscoveryQueued},
    {S::DiscoveryQueued, R::Stop, A::None, S::DiscoveryQueued},
    {S::DiscoveryQueued, R::Escape, A::None, S::DiscoveryQueued},
    {S::DiscoveryQueued, R::Close, A::CloseNow, S::Closing},
    {S::DiscoveryQueued, R::ExitCommand, A::ClearBusy, S::DiscoveryQueued},
    {S::DiscoveryQueued, R::DiscoveryEnd, A::None, S::DiscoveryQueued},
    {S::DiscoveryQueued, R::MeasurementEnd, A::None, S::DiscoveryQueued},

    {S::Discovering, R::Discovery, A::None, S::Discovering},
    {S::Discovering, R::DiscoveryMessage, A::None, S::Discovering},
    {S::Discovering, R::Start, A::None, S::Discovering},
    {S::Discovering, R::StartMessage, A::Refuse, S::Discovering},
    {S::Discovering, R::StartOver, A::None, S::Discovering},
    {S::Discovering, R::Stop, A::None, S::Discovering},
    {S::Discovering, R::Escape, A::ClearBusy, S::Discovering},
    {S::Discovering, R::Close, A::CloseNow, S::Closing},
    {S::Discovering, R::ExitCommand, A::ClearBusy, S::Discovering},
    {S::Discovering, R::DiscoveryEnd, A::None, S::Idle},
    {S::Discovering, R::MeasurementEnd, A::None, S::Discovering},

    {S::Starting, R::Discovery, A::Hold, S::Starting},
    {S::Starting, R::DiscoveryMessage, A::Hold, S::Starting},
    {S::Starting, R::Start, A::None, S::Starting},
    {S::Starting, R::StartMessage, A::Create, S::Starting},
    {S::Starting, R::StartOver, A::None, S::Starting},
    {S::Starting, R::Stop, A::None, S::Starting},
    {S::Starting, R::Escape, A::None, S::Starting},
    {S::Starting, R::Close, A::CloseNow, S::Closing},
    {S::Starting, R::ExitCommand, A::ClearBusy, S::Starting},
    {S::Starting, R::DiscoveryEnd, A::None, S::Starting},
    {S::Starting, R::MeasurementEnd, A::None, S::Starting},

    {S::Measuring, R::Discovery, A::StopThenHold, S::Measuring},
    {S::Measuring, R::DiscoveryMessage, A::StopThenHold, S::Measuring},
    {S::Measuring, R::Start, A::None, S::Measuring},
    {S::Measuring, R::StartMessage, A::Refuse, S::Measuring},
    {S::Measuring, R::StartOver, A::None, S::Measuring},
    {S::Measuring, R::Stop, A::StopAndWait, S::Stopping},
    {S::Measuring, R::Escape, A::Stop, S::Measuring},
    {S::Measuring, R::Close, A::CloseNow, S::Closing},
    {S::Measuring, R::ExitCommand, A::ClearBusy, S::Measuring},
    {S::Measuring, R::DiscoveryEnd, A::None, S::Measuring},
    {S::Measuring, R::MeasurementEnd, A::None, S::Measuring},

    {S::Stopping, R::Discovery, A::Hold, S::Stopping},
    {S::Stopping, R::DiscoveryMessage, A::Hold, S::Stopping},
    {S::Stopping, R::Start, A::None, S::Stopping},
    {S::Stopping, R::StartMessage, A::Refuse, S::Stopping},
    {S::Stopping, R::StartOver, A::None, S::Stopping},
    {S::Stopping, R::Stop, A::None, S::Stopping},
    {S::Stopping, R::Escape, A::Swallow, S::Stopping},
    {S::Stopping, R::Close, A::Hold, S::Stopping},
    {S::Stopping, R::ExitCommand, A::None, S::Stopping},
    {S::Stopping, R::DiscoveryEnd, A::None, S::Stopping},
    {S::Stopping, R::MeasurementEnd, A::None, S::Idle},

    {S::Closing, R::Discovery, A::None, S::Closing},
    {S::Closing, R::DiscoveryMessage, A::None, S::Closing},
    {S::Closing, R::Start, A::None, S::Closing},
    {S::Closing, R::StartMessage, A::Refuse, S::Closing},
    {S::Closing, R::StartOver, A::None, S::Closing},
    {S::Closing, R::Stop, A::None, S::Closing},
    {S::Closing, R::Escape, A::Swallow, S::Closing},
    {S::Closing, R::Close, A::Ignore, S::Closing},
    {S::Closing, R::ExitCommand, A::None, S::Closing},
    {S::Closing, R::DiscoveryEnd, A::None, S::Closing},
    {S::Closing, R::MeasurementEnd, A::None, S::Closing},

    {S::Closed, R::Discovery, A::None, S::Closed},
    {S::Closed, R::DiscoveryMessage, A::None, S::Closed},
    {S::Closed, R::Start, A::None, S::Closed},
    {S::Closed, R::StartMessage, A::Refuse, S::Closed},
    {S::Closed, R::StartOver, A::None, S::Closed},
    {S::Closed, R::Stop, A::None, S::Closed},
    {S::Closed, R::Escape, A::None, S::Closed},
    {S::Closed, R::Close, A::CloseOnly, S::Closed},
    {S::Closed, R::ExitCommand, A::ClearBusy, S::Closed},
    {S::Closed, R::DiscoveryEnd, A::None, S::Closed},
    {S::Closed, R::MeasurementEnd, A::None, S::Closed},
};

TEST(RunCoordinator, EveryStateAndRequest) {
    // The table holds each pair once.
    for (S s : kStates) {
        for (R r : kRequests) {
            // Counting the matches for each of the 8 by 11 pairs catches a missing or doubled row.
            int rows = 0;
            for (const Row &row : kTable)
                rows += row.state == s && row.request == r ? 1 : 0;
            EXPECT_EQ(rows, 1) << Name(s) << " x " << Name(r);
        }
    }
    for (const Row &row : kTable) {
        SCOPED_TRACE(std::string(Name(row.state)) + " x " + Name(row.request));
        // A fresh coordinator per row keeps the rows independent.
        TRunCoordinator c = In(row.state);
        EXPECT_EQ(c.Ask(row.request, Usual(row.state)), row.action);
        EXPECT_EQ(c.State(), row.next) << Name(c.State());
    }
}

// The Parts' request flags follow the state: a measurement request is
// allowed except while a start is under way, a discovery request except
// while one is posted or runs.
TEST(RunCoordinator, RequestFlagsAreViewsOfTheState) {
    for (S s : kStates) {
        SCOPED_TRACE(Name(s));
        const TRunCoordinator c = In(s);
        EXPECT_EQ(c.MeasurementRequestAllowed(), s != S::Starting);
        EXPECT_EQ(c.DiscoveryRequestAllowed(), s != S::DiscoveryQueued && s != S::Discovering);
        // WaitingForThreadEnd is true just in Stopping and Closing.
        EXPECT_EQ(c.WaitingForThreadEnd(), s == S::Stopping || s == S::Closing);
    }
    // A discovery thread that could not be made: no later request is taken.
    TRunCoordinator c = In(S::Discovering);
    // DiscoveryNotCreated returns to Idle with discovery blocked, while a start still posts.
    c.DiscoveryNotCreated();
    EXPECT_EQ(c.State(), S::Idle);
    EXPECT_FALSE(c.DiscoveryRequestAllowed());
    EXPECT_EQ(c.Ask(R::Discovery, {}), A::None);
    EXPECT_EQ(c.Ask(R::Start, {}), A::Post) << "the measurement is unaffected";
}

// The Escape key: the busy flag and the discovery's running flag first, then
// the measurement shown; nothing while a stop or the closing sequence waits.
TEST(RunCoordinator, EscapeByTheFacts) {
    struct Case {
        S state;
        bool busy, discoveryRunning, shown;
        A action;
    };
    // Measuring with nothing shown and no busy flag gives None, so the stop depends on the shown
    // fact rather than the state. Starting with a shown measurement stops too.
    const Case cases[] = {
        {S::Idle, true, false, false, A::ClearBusy},
        {S::Starting, true, false, true, A::ClearBusy},
        {S::Measuring, true, false, true, A::ClearBusy},
        {S::Measuring, false, false, true, A::Stop},
        {S::Measuring, false, false, false, A::None},
        {S::Idle, false, true, false, A::ClearBusy},
        {S::Starting, false, false, true, A::Stop}, // StopThread then leaves the start alone
        {S::Stopping, true, false, true, A::Swallow},
        {S::Closing, true, true, false, A::Swallow},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(Name(c.state));
        TRunCoordinator run = In(c.state);
        TRunFacts f = Usual(c.state);
        f.Busy = c.busy;
        f.DiscoveryRunning = c.discoveryRunning;
        f.MeasurementShown = c.shown;
        EXPECT_EQ(run.Ask(R::Escape, f), c.action);
        EXPECT_EQ(run.State(), c.state) << "the key itself changes no state";
    }
}

// A close saves unless a handler held the busy flag when it came; the exit
// command clears the flag first. A close held for a thread saves as it came,
// when it comes again.
TEST(RunCoordinator, CloseSavesAsItCame) {
    struct Case {
        const char *name;
        S state;
        bool busy, exitCommand, stepBeneath;
        A first;
        bool saves;
    };
    // A busy flag when the close arrives turns saving off, and an exit command restores it. A held
    // close keeps the facts of its first arrival.
    const Case cases[] = {
        {"idle", S::Idle, false, false, false, A::CloseNow, true},
        {"idle, busy", S::Idle, true, false, false, A::CloseNow, false},
        {"idle, busy, exit", S::Idle, true, true, false, A::CloseNow, true},
        {"stopping", S::Stopping, false, false, false, A::Hold, true},
        {"stopping, busy", S::Stopping, true, false, false, A::Hold, false},
        {"stopping, busy, exit", S::Stopping, true, true, false, A::Hold, true},
        {"dialog of a discovery", S::Discovering, false, false, true, A::Hold, true},
        {"dialog of a measurement", S::Measuring, false, false, true, A::StopThenHold, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TRunCoordinator run = In(c.state);
        TRunFacts f = Usual(c.state);
        f.Busy = c.busy;
        f.ExitCommand = c.exitCommand;
        f.StepBeneath = c.stepBeneath;
        // Only the measuring case sets MeasurementStepBeneath, so the discovery dialog case holds
        // without a stop, while the measuring one must stop first.
        f.MeasurementStepBeneath = c.stepBeneath && c.state == S::Measuring;
        const A first = run.Ask(R::Close, f);
        EXPECT_EQ(first, c.first);
        if (first != A::CloseNow) {
            EXPECT_TRUE(run.HoldsClose());
            // A held close already counts as closing, so starts and discoveries answer None.
            EXPECT_TRUE(run.ClosingOrClosed()) << "nothing new starts meanwhile";
            EXPECT_EQ(run.Ask(R::Start, {}), A::None);
            EXPECT_EQ(run.Ask(R::Discovery, {}), A::None);
            // The thread goes (the measurement's stop is asked from the step).
            if (first == A::StopThenHold) {
                TRunFacts stop = f;
                // This stop comes from inside the thread's step, so it cannot wait and answers
                // StopLater.
                EXPECT_EQ(run.Ask(R::Stop, stop), A::StopLater);
            }
            const R end = c.state == S::Discovering ? R::DiscoveryEnd : R::MeasurementEnd;
            // The thread's end tells the window to replay the held close, which then runs at once.
            EXPECT_EQ(run.Ask(end, {}), A::ReplayClose);
            // Asked again: the replay runs now, whatever the flag says then.
            EXPECT_EQ(run.Ask(R::Close, {}), A::CloseNow);
        }
        // CloseSaves follows the first close's facts, not the replay's empty ones.
        EXPECT_EQ(run.CloseSaves(), c.saves);
        EXPECT_EQ(run.State(), S::Closing);
        run.ClosingDone();
        // A close after ClosingDone only closes, and Shown brings the closed window back to Idle.
        EXPECT_EQ(run.Ask(R::Close, {}), A::CloseOnly);
        run.Shown();
        EXPECT_EQ(run.State(), S::Idle);
    }
}

// Two closes held for one stop: saves when either would have.
TEST(RunCoordinator, TwoHeldClosesSaveWhenEitherWould) {
    TRunCoordinator run = In(S::Stopping);
    TRunFacts busy = Usual(S::Stopping);
    busy.Busy = true;
    // The first close is not busy and would save; the busy second one does not undo that.
    EXPECT_EQ(run.Ask(R::Close, Usual(S::Stopping)), A::Hold);
    EXPECT_EQ(run.Ask(R::Close, busy), A::Hold);
    EXPECT_EQ(run.Ask(R::MeasurementEnd, {}), A::ReplayClose);
    EXPECT_EQ(run.Ask(R::Close, {}), A::CloseNow);
    EXPECT_TRUE(run.CloseSaves());
}

// A discovery asked while the measurement thread cannot go yet is held, and
// posted once it has gone; a close takes its place.
TEST(RunCoordinator, HeldDiscoveryIsPostedWhenTheMeasurementHasGone) {
    const TDiscoveryArgs module{1, false};
    {
        SCOPED_TRACE("asked during a start: the start gives way");
        TRunCoordinator run = In(S::Starting);
        // A discovery during a start is held, a second is dropped, and the pending StartMessage is
        // refused so the start gives way.
        EXPECT_EQ(run.Ask(R::Discovery, {}, module), A::Hold);
        EXPECT_EQ(run.Ask(R::Discovery, {}, {3, true}), A::None) << "one request at a time";
        EXPECT_EQ(run.Ask(R::StartMessage, {}), A::Refuse);
        EXPECT_TRUE(run.MeasurementRequestAllowed());
        // StartOver posts the held discovery and moves to DiscoveryQueued, and HeldDiscovery still
        // returns the held arguments.
        EXPECT_EQ(run.Ask(R::StartOver, {}), A::PostHeld);
        EXPECT_EQ(run.State(), S::DiscoveryQueued);
        EXPECT_EQ(run.HeldDiscovery().Mode, 1);
        EXPECT_FALSE(run.HoldsDiscovery());
    }
    {
        SCOPED_TRACE("asked after the start announced itself: stopped first");
        TRunCoordinator run = In(S::Starting);
        EXPECT_EQ(run.Ask(R::StartMessage, {}), A::Create);
        EXPECT_EQ(run.Ask(R::DiscoveryMessage, {}, module), A::Hold);
        run.StartAnnounced();
        // Once the start has announced itself, the held discovery needs a stop first. The stop
        // waits for the thread, and the thread's end posts the discovery.
        EXPECT_EQ(run.Ask(R::StartOver, {}), A::Stop);
        TRunFacts thread;
        thread.MeasurementThread = true;
        EXPECT_EQ(run.Ask(R::Stop, thread), A::StopAndWait);
        EXPECT_EQ(run.Ask(R::Start, {}), A::None);
        EXPECT_EQ(run.Ask(R::MeasurementEnd, {}), A::PostHeld);
        EXPECT_EQ(run.State(), S::DiscoveryQueued);
        EXPECT_EQ(run.Ask(R::DiscoveryMessage, {}, module), A::Create);
    }
    {
        SCOPED_TRACE("a close during the stop takes the discovery's place");
        TRunCoordinator run = In(S::Stopping);
        EXPECT_EQ(run.Ask(R::Discovery, {}, module), A::Hold);
        // A close while a discovery is held replaces it, so after the replay the discovery message
        // is ignored.
        EXPECT_EQ(run.Ask(R::Close, {}), A::Hold);
        EXPECT_FALSE(run.HoldsDiscovery());
        EXPECT_EQ(run.Ask(R::MeasurementEnd, {}), A::ReplayClose);
        EXPECT_EQ(run.Ask(R::DiscoveryMessage, {}, module), A::None);
    }
}

// A stop asked from inside the measurement thread's own step cannot wait for
// the thread; later stops do nothing until it has gone.
TEST(RunCoordinator, StopBeneathTheThreadsStepEndsWithTheThread) {
    TRunCoordinator run = In(S::Measuring);
    TRunFacts f = Usual(S::Measuring);
    f.StepBeneath = f.MeasurementStepBeneath = true;
    // The first stop from beneath answers StopLater and the second does nothing; the thread's end
    // then reaches Idle with no replay.
    EXPECT_EQ(run.Ask(R::Stop, f), A::StopLater);
    EXPECT_EQ(run.Ask(R::Stop, f), A::None);
    EXPECT_EQ(run.Ask(R::MeasurementEnd, {}), A::None);
    EXPECT_EQ(run.State(), S::Idle);
    EXPECT_EQ(run.Ask(R::Start, {}), A::Post);
}

// A start that could not make its thread leaves the window at rest; the
// window then closes.
TEST(RunCoordinator, FailedStartLeavesTheStartAndCloses) {
    TRunCoordinator run = In(S::Starting);
    EXPECT_EQ(run.Ask(R::StartMessage, {}), A::Create);
    // StartNotCreated drops the start, so measurement requests are allowed again and the close
    // goes ahead at once.
    run.StartNotCreated();
    EXPECT_TRUE(run.MeasurementRequestAllowed());
    EXPECT_EQ(run.Ask(R::Close, {}), A::CloseNow);
    // A StartAnnounced arriving after the close leaves the coordinator in Closing.
    run.StartAnnounced();
    EXPECT_EQ(run.State(), S::Closing) << "an announcement changes no close";
}

} // namespace
