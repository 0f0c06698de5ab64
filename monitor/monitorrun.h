#pragma once
// The monitor's acquisition: one session per module of the setup, each run by
// a thread of its own, so a module that is not there is tried again every few
// seconds while the others measure. Every device call happens on these
// threads (or the sessions' own), never on the caller's. A recording of
// every running module (HDF5 of every sample, CSV of blocks, through the
// recorder's sinks) can be started and stopped while the modules run.

#include "acquisition/session.h"
#include "acquisition/sinks/recordwriter.h"
#include "device/kovadevice.h"
#include "monitor/livefeed.h"
#include "setup/setup.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace monitor {

struct TRecordingStatus {
    bool Active = false;
    std::vector<std::string> Files;
    std::uint64_t Blocks = 0;
    double Seconds = 0.0; // since the recording began
    std::string Failure;  // a sink's fault; the recording has ended
};

class TMonitorRun {
public:
    // The feed gets every module's chunks (lossy) and events; it must outlive the run.
    TMonitorRun(TKovaDevice &device, const setup::TSetup &s, TLiveFeed &feed,
                std::string firmwarePath, double retrySeconds = 3.0);
    ~TMonitorRun();
    TMonitorRun(const TMonitorRun &) = delete;
    TMonitorRun &operator=(const TMonitorRun &) = delete;

    void Start();
    // Ends every module by the deadline; false when a stream was left inside a
    // library call (the process must then end without the device's destructors).
    bool Stop(std::chrono::steady_clock::time_point deadline);

    // Records every running module into base.h5 (a group per module) and
    // base[-CRATE_SLOT].csv; false with the reason when it cannot begin.
    bool StartRecording(const std::string &base, const std::string &commandLine,
                        std::string &message);
    // The setup's text that each recording keeps beside its files
    // (BASE.setup.json), so its tare and scaling can be mended afterwards.
    void SetSetupText(std::string text);
    // Goes on into a new pair of files without a sample lost between them; the
    // old ones are closed. False with the reason (recording goes on in the old
    // files when the new ones cannot be opened).
    bool RotateRecording(const std::string &base, std::string &message);
    // Closes the files; the messages of those that failed.
    std::vector<std::string> StopRecording();
    TRecordingStatus Recording() const;

private:
    class TTap;
    class TListener;
    struct TModule;
    void Supervise(std::size_t index);
    struct TNextWriter {
        std::shared_ptr<sinks::TRecordWriter> Writer;
        std::unique_ptr<TListener> Listener;
        std::vector<int> WriterIndex;
        std::vector<std::string> Files;
    };
    std::optional<TNextWriter> MakeWriter(const std::string &base, const std::string &commandLine,
                                          std::string &message);

    TKovaDevice &Device;
    setup::TSetup Setup;
    TLiveFeed &Feed;
    std::string Firmware;
    double RetrySeconds;
    std::atomic<bool> Stopping{false};
    std::vector<std::unique_ptr<TModule>> Items;

    mutable std::mutex RecordLock;
    std::shared_ptr<sinks::TRecordWriter> Writer;
    std::unique_ptr<TListener> Listener;
    std::vector<int> WriterIndex; // module -> the writer's module, -1: not recorded
    std::vector<std::string> Files;
    std::string CommandLine;
    std::string SetupText;
    std::chrono::steady_clock::time_point RecordStart; // of the current files
};

} // namespace monitor
