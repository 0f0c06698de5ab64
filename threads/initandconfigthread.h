#pragma once
// The discovery thread: one life is one discovery run. It announces itself
// to the window, runs its steps under a handler for every exception, always
// ends with FinishRun, and frees itself after its end callback.

#include "threads/workerthread.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

class TDiscoveryWindow;
class TIniFile;

class TInitAndConfigThread : public TWorkerThread {
    Q_OBJECT

public:
    TInitAndConfigThread(TDiscoveryWindow *window, bool useSettings, std::uint16_t mode);
    ~TInitAndConfigThread() override;

    // Window's thread: shows ErrorText, but only for the run's first error.
    void ShowThreadMessage();

    bool UseSettings = false;
    std::uint16_t Mode = 0;
    // The crate serial's bytes: matched byte for byte against the scanned
    // serials, so no byte of the code page is lost on the way.
    QByteArray PreselectedCrateSerial;
    std::int16_t PreselectedSlot = -1;
    QString ModuleName;
    // Written on the window's thread only; read by the worker between steps.
    std::atomic<bool> ErrorFlag = false;
    // The run's own settings-file object, from OpenIniFile to FinishRun.
    std::unique_ptr<TIniFile> IniFile;
    int SavedCursor = 0;
    QString ErrorText;
    std::int32_t MessageResult = 0;

protected:
    void Execute() override;
    // The run's steps between the announcement and FinishRun (on the worker).
    void RunSteps();
    // Window's thread: the last step of every run.
    void FinishRun();
    void ShowThreadMessageSynchronized();

    TDiscoveryWindow *Host;
};

inline const QString kInitThreadCaption =
    QStringLiteral("Сообщение TInitAndConfigThread::Execute()!!!");
