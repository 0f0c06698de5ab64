#pragma once
// A session over any number of module streams: every module found, opened and
// configured first, then all started back to back, and stopped together.
// Consumers attach to it and get the streams' chunks and events on a thread of
// their own each, so none of them slows acquisition down:
//   - a lossless consumer (a file) gets every chunk in order; one that falls
//     behind by more than its bound is told so (OnOverflow) and gets nothing
//     more: a reported fault of that consumer, never a silent loss and never a
//     stalled stream;
//   - a lossy consumer (a display) may have chunks skipped and is told how many
//     frames of which module it missed.
// Events are never skipped.

#include "acquisition/modulestream.h"
#include "acquisition/stream.h"
#include "device/kovadevice.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

namespace acquisition {

class TConsumer {
public:
    virtual ~TConsumer() = default;
    virtual void OnEvent(const TStreamEvent &) {}
    virtual void OnChunk(const TChunk &) {}
    // Lossy: frames of a module dropped before the chunk that follows.
    virtual void OnSkipped(std::size_t /*module*/, std::uint64_t /*frames*/) {}
    // Lossless: it fell behind by more than its bound; nothing more comes.
    virtual void OnOverflow(std::size_t /*queuedBytes*/) {}
    // The session has stopped and everything before was handed over.
    virtual void OnEnd() {}
};

// Events: states and faults only, no chunks (a front end's messages).
enum class TDelivery { Lossless, Lossy, Events };

class TSession {
public:
    TSession(TKovaDevice &device, TStreamOptions options);
    ~TSession();
    TSession(const TSession &) = delete;
    TSession &operator=(const TSession &) = delete;

    // Before Prepare. The stream's index in chunks and events.
    std::size_t Add(const TModuleRequest &request);
    std::size_t Modules() const { return Requests.size(); }

    // Before Prepare. maxQueuedBytes bounds what may wait for a lossless consumer;
    // a lossy one is held to a few chunks. The consumer must outlive the session.
    void Attach(TConsumer &consumer, TDelivery delivery,
                std::size_t maxQueuedBytes = std::size_t{256} << 20);

    // Every stream starts looking for its module, opening and configuring it.
    void Prepare();
    // Every stream is Ready, or one has Failed, or the stop asked (then false).
    // Waits at most until the deadline.
    enum class TPrepared { Waiting, Ready, Failed };
    TPrepared WaitPrepared(std::chrono::steady_clock::time_point deadline);
    TModuleInfo Info(std::size_t module) const;
    TStreamState State(std::size_t module) const;

    // Whether a lossless consumer has been overrun: known here as soon as it
    // happens, while the consumer itself learns it only once it takes its next
    // item (a writer stuck on a hung disk).
    bool Overrun(const TConsumer &consumer) const;

    // Every Ready stream starts its module, back to back.
    void Start();

    // Asks every stream to end, waits for them until the deadline (stop within a
    // second: the caller gives some 0.8 s), then hands the consumers what is
    // queued and OnEnd. False when some stream was still inside a library call
    // and was left to run on its own: the process must then end without running
    // the device's destructors.
    bool Stop(std::chrono::steady_clock::time_point deadline);
    bool Abandoned() const { return AbandonedStreams; }

private:
    class TDispatch;
    TKovaDevice &Device;
    TStreamOptions Options;
    std::vector<TModuleRequest> Requests;
    std::shared_ptr<TDispatch> Dispatch;
    std::vector<std::unique_ptr<TModuleStream>> Streams;
    bool Stopped = false;
    bool AbandonedStreams = false;
};

} // namespace acquisition
