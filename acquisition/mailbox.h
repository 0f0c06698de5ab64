#pragma once
// Items handed from the threads a session runs to one thread that takes them
// in order, waiting a bounded time: how a front end reads the session's
// events and chunks on a thread of its own choosing.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace acquisition {

template <typename T> class TMailbox {
public:
    void Put(T item) {
        {
            const std::lock_guard<std::mutex> lock(Mutex);
            Items.push_back(std::move(item));
        }
        Arrived.notify_all();
    }

    // The next item, or nothing once the wait has passed or Wake() was called.
    std::optional<T> Take(std::chrono::milliseconds wait) {
        std::unique_lock<std::mutex> lock(Mutex);
        Arrived.wait_for(lock, wait, [this] { return !Items.empty() || Woken; });
        Woken = false;
        if (Items.empty())
            return std::nullopt;
        std::optional<T> item(std::move(Items.front()));
        Items.pop_front();
        return item;
    }

    // A waiting Take returns at once (something the items do not carry has happened).
    void Wake() {
        {
            const std::lock_guard<std::mutex> lock(Mutex);
            Woken = true;
        }
        Arrived.notify_all();
    }

    void Clear() {
        const std::lock_guard<std::mutex> lock(Mutex);
        Items.clear();
    }

private:
    std::mutex Mutex;
    std::condition_variable Arrived;
    std::deque<T> Items;
    bool Woken = false;
};

} // namespace acquisition
