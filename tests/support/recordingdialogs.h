// The dialog service of the tests and benchmarks: it records every message box and thread
// message instead of blocking on a modal box, and a scope installs it.
#pragma once

#include "platform/dialogs.h"

#include <cstddef>
#include <mutex>
#include <vector>

namespace platform {

// Records instead of showing; safe to read from the test's thread.
class RecordingDialogService final : public DialogService {
public:
    void Show(QWidget *parent, const DialogRequest &request) override;

    std::vector<DialogRequest> Shown() const;
    std::size_t Count() const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<DialogRequest> shown_;
};

// Installs a service for a scope and restores the previous one after it.
class ScopedDialogService {
public:
    explicit ScopedDialogService(DialogService &service);
    ~ScopedDialogService();
    ScopedDialogService(const ScopedDialogService &) = delete;
    ScopedDialogService &operator=(const ScopedDialogService &) = delete;

private:
    DialogService *previous_;
};

} // namespace platform
