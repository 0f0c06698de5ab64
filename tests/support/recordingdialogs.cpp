/*
 * Records each dialog request in a mutex-guarded list instead of showing it, so a test thread can
 * read, count or clear them while other threads show; the scope installs a service and restores
 * the previous one.
 */
#include "tests/support/recordingdialogs.h"

namespace platform {

void RecordingDialogService::Show(QWidget *, const DialogRequest &request) {
    const std::lock_guard lock(mutex_);
    shown_.push_back(request);
}

// Returns a copy taken under the lock, so the caller can read it while other threads go on
// recording.
std::vector<DialogRequest> RecordingDialogService::Shown() const {
    const std::lock_guard lock(mutex_);
    return shown_;
}

std::size_t RecordingDialogService::Count() const {
    const std::lock_guard lock(mutex_);
    return shown_.size();
}

void RecordingDialogService::Clear() {
    const std::lock_guard lock(mutex_);
    shown_.clear();
}

ScopedDialogService::ScopedDialogService(DialogService &service)
    : previous_(SetDialogService(&service)) {}

ScopedDialogService::~ScopedDialogService() {
    SetDialogService(previous_);
}

} // namespace platform
