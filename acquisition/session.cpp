#include "acquisition/session.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>

namespace acquisition {

namespace {

// A lossy consumer holds this many chunks at most; older ones are skipped.
constexpr std::size_t kLossyChunks = 16;
// A stream whose lossless consumer is full waits this long for room before the
// consumer is declared overrun: a source that can wait (a server streaming as
// fast as it is read) is slowed to the consumer's pace, and a real-time one,
// whose module buffers a second or two, loses nothing to a short hold-up.
constexpr auto kLosslessWait = std::chrono::seconds(2);

std::size_t BytesOf(const TChunk &chunk) {
    return chunk.Frames * chunk.Channels * sizeof(double);
}

// One consumer's queue and the thread that empties it into the consumer.
class TConsumerQueue {
public:
    TConsumerQueue(TConsumer &consumer, TDelivery delivery, std::size_t maxBytes)
        : Consumer(consumer), Delivery(delivery), MaxBytes(maxBytes), Thread([this] { Loop(); }) {}
    ~TConsumerQueue() { End(); }

    bool For(const TConsumer &consumer) const { return &Consumer == &consumer; }
    bool Overrun() const {
        const std::lock_guard<std::mutex> lock(Mutex);
        return Overflowed;
    }

    // Hands over what is queued, then OnEnd, and waits for that.
    void End() {
        Finish();
        if (Thread.joinable() && Thread.get_id() != std::this_thread::get_id())
            Thread.join();
    }

    void Push(const TChunk &chunk) {
        {
            std::unique_lock<std::mutex> lock(Mutex);
            if (Overflowed || Finishing || Delivery == TDelivery::Events)
                return;
            if (Delivery == TDelivery::Lossless) {
                const bool room = Space.wait_for(lock, kLosslessWait, [&] {
                    return Finishing || Bytes + BytesOf(chunk) <= MaxBytes || Items.empty();
                });
                if (Finishing)
                    return;
                if (!room) {
                    Overflowed = true;
                    OverflowBytes = Bytes + BytesOf(chunk);
                    Items.clear();
                    Bytes = 0;
                    Changed.notify_all();
                    return;
                }
            } else {
                while (Chunks >= kLossyChunks)
                    DropOldestChunk();
            }
            Items.emplace_back(chunk);
            Bytes += BytesOf(chunk);
            ++Chunks;
        }
        Changed.notify_all();
    }

    void Push(const TStreamEvent &event) {
        {
            const std::lock_guard<std::mutex> lock(Mutex);
            if (Overflowed || Finishing)
                return;
            Items.emplace_back(event);
        }
        Changed.notify_all();
    }

    // Hands over what is queued, then OnEnd; nothing is taken after.
    void Finish() {
        {
            const std::lock_guard<std::mutex> lock(Mutex);
            Finishing = true;
        }
        Changed.notify_all();
        Space.notify_all();
    }

private:
    using TItem = std::variant<TChunk, TStreamEvent>;

    void DropOldestChunk() {
        for (auto it = Items.begin(); it != Items.end(); ++it) {
            if (const auto *chunk = std::get_if<TChunk>(&*it)) {
                if (Skipped.size() <= chunk->Module)
                    Skipped.resize(chunk->Module + 1, 0);
                Skipped[chunk->Module] += chunk->Frames;
                Bytes -= BytesOf(*chunk);
                --Chunks;
                Items.erase(it);
                return;
            }
        }
    }

    void Loop() {
        std::unique_lock<std::mutex> lock(Mutex);
        bool overflowSaid = false;
        for (;;) {
            Changed.wait(lock, [this] { return !Items.empty() || Finishing || Overflowed; });
            if (Overflowed) {
                if (!overflowSaid) {
                    overflowSaid = true;
                    const std::size_t bytes = OverflowBytes;
                    lock.unlock();
                    Consumer.OnOverflow(bytes);
                    lock.lock();
                }
                if (Finishing)
                    break;
                Changed.wait(lock, [this] { return Finishing; });
                break;
            }
            if (Items.empty()) {
                if (Finishing)
                    break;
                continue;
            }
            TItem item = std::move(Items.front());
            Items.pop_front();
            Space.notify_all();
            std::uint64_t skipped = 0;
            if (const auto *chunk = std::get_if<TChunk>(&item)) {
                Bytes -= BytesOf(*chunk);
                --Chunks;
                if (chunk->Module < Skipped.size())
                    skipped = std::exchange(Skipped[chunk->Module], 0);
            }
            lock.unlock();
            if (const auto *chunk = std::get_if<TChunk>(&item)) {
                if (skipped > 0)
                    Consumer.OnSkipped(chunk->Module, skipped);
                Consumer.OnChunk(*chunk);
            } else {
                Consumer.OnEvent(std::get<TStreamEvent>(item));
            }
            lock.lock();
        }
        lock.unlock();
        Consumer.OnEnd();
    }

    TConsumer &Consumer;
    const TDelivery Delivery;
    const std::size_t MaxBytes;
    mutable std::mutex Mutex;
    std::condition_variable Changed;
    std::condition_variable Space; // a lossless queue has room again
    std::deque<TItem> Items;
    std::size_t Bytes = 0;
    std::size_t Chunks = 0;
    std::vector<std::uint64_t> Skipped;
    bool Overflowed = false;
    std::size_t OverflowBytes = 0;
    bool Finishing = false;
    std::thread Thread;
};

} // namespace

// The streams' output: handed to every consumer's queue. It outlives the
// session while a stream left inside a library call still holds it.
class TSession::TDispatch : public TStreamOutput {
public:
    // Pushed outside the dispatch's lock: a stream waiting for room in one
    // consumer holds up no other module.
    void Chunk(TChunk &&chunk) override {
        for (const auto &queue : Current())
            queue->Push(chunk);
    }
    void Event(TStreamEvent &&event) override {
        {
            const std::lock_guard<std::mutex> lock(Mutex);
            if (event.Module < States.size())
                States[event.Module] = event.State;
        }
        StateChanged.notify_all();
        for (const auto &queue : Current())
            queue->Push(event);
    }
    // Ends the queues' threads after what they hold, and takes nothing more.
    void Close() {
        std::vector<std::shared_ptr<TConsumerQueue>> queues;
        {
            const std::lock_guard<std::mutex> lock(Mutex);
            Closed = true;
            queues.swap(Queues);
        }
        // Each hands over what it holds, then OnEnd, then its thread ends; a
        // stream still pushing keeps the queue itself until it is done.
        for (const auto &queue : queues)
            queue->End();
    }
    std::vector<std::shared_ptr<TConsumerQueue>> Current() {
        const std::lock_guard<std::mutex> lock(Mutex);
        if (Closed)
            return {};
        return Queues;
    }

    std::mutex Mutex;
    std::condition_variable StateChanged;
    std::vector<std::shared_ptr<TConsumerQueue>> Queues;
    std::vector<TStreamState> States;
    bool Closed = false;
};

TSession::TSession(TKovaDevice &device, TStreamOptions options)
    : Device(device), Options(std::move(options)), Dispatch(std::make_shared<TDispatch>()) {}

TSession::~TSession() {
    if (!Stopped)
        Stop(std::chrono::steady_clock::now() + std::chrono::milliseconds(800));
}

std::size_t TSession::Add(const TModuleRequest &request) {
    Requests.push_back(request);
    return Requests.size() - 1;
}

void TSession::Attach(TConsumer &consumer, TDelivery delivery, std::size_t maxQueuedBytes) {
    const std::lock_guard<std::mutex> lock(Dispatch->Mutex);
    Dispatch->Queues.push_back(
        std::make_unique<TConsumerQueue>(consumer, delivery, maxQueuedBytes));
}

void TSession::Prepare() {
    {
        const std::lock_guard<std::mutex> lock(Dispatch->Mutex);
        Dispatch->States.assign(Requests.size(), TStreamState::Opening);
    }
    for (std::size_t i = 0; i < Requests.size(); ++i)
        Streams.push_back(
            std::make_unique<TModuleStream>(Device, i, Requests[i], Options, Dispatch));
    for (const auto &stream : Streams)
        stream->Prepare();
}

TSession::TPrepared TSession::WaitPrepared(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(Dispatch->Mutex);
    TPrepared result = TPrepared::Waiting;
    Dispatch->StateChanged.wait_until(lock, deadline, [&] {
        bool all = true;
        for (const TStreamState s : Dispatch->States) {
            if (s == TStreamState::Failed || s == TStreamState::Stopped) {
                result = TPrepared::Failed;
                return true;
            }
            all = all && s == TStreamState::Ready;
        }
        if (all)
            result = TPrepared::Ready;
        return all;
    });
    return result;
}

bool TSession::Overrun(const TConsumer &consumer) const {
    for (const auto &queue : Dispatch->Current())
        if (queue->For(consumer))
            return queue->Overrun();
    return false;
}

TModuleInfo TSession::Info(std::size_t module) const {
    return Streams.at(module)->Info();
}

TStreamState TSession::State(std::size_t module) const {
    return Streams.at(module)->State();
}

void TSession::Start() {
    for (const auto &stream : Streams)
        stream->Go();
}

bool TSession::Stop(std::chrono::steady_clock::time_point deadline) {
    if (Stopped)
        return !AbandonedStreams;
    Stopped = true;
    for (const auto &stream : Streams)
        stream->RequestStop();
    bool all = true;
    for (const auto &stream : Streams)
        all = stream->Join(deadline) && all;
    AbandonedStreams = !all;
    Dispatch->Close();
    // A stream left running holds only its own shared state, the device and the dispatch.
    Streams.clear();
    return all;
}

} // namespace acquisition
