/*
 * Drives one discovery run on a worker thread: Execute announces the run to the window, clears the
 * error flag, runs the steps, and always finishes on the window's thread through FinishRun,
 * catching every exception along the way.
 */
#include "threads/initandconfigthread.h"

#include "platform/dialogs.h"
#include "threads/threadwindow.h"

TInitAndConfigThread::TInitAndConfigThread(TDiscoveryWindow *window, bool useSettings,
                                           std::uint16_t mode)
    : UseSettings(useSettings), Mode(mode), Host(window) {
    // The thread frees itself once it has ended.
    FreeOnTerminate = true;
}

TInitAndConfigThread::~TInitAndConfigThread() {
    EndBody();
}

void TInitAndConfigThread::Execute() {
    try {
        // The window waits for this announcement before it takes new requests.
        Host->AnnounceDiscoveryRun();
        ErrorFlag = false;
        Sleep(50);
        RunSteps();
    } catch (...) {
        ErrorText = QStringLiteral(
            "Опаньки!!! Поймали неустранимое исключение!!!\nСрочно сообщите разработчику!");
        ShowThreadMessageSynchronized();
        // After an unexpected exception the crate and the module are both marked as unusable.
        Synchronize([this] {
            Host->DeviceState().CrateOk = 0;
            Host->DeviceState().ModuleState = kNoModuleOpen;
        });
    }
    Sleep(100);
    Synchronize([this] { FinishRun(); });
}

void TInitAndConfigThread::ShowThreadMessage() {
    // Later errors of the same run are dropped without a dialog.
    if (ErrorFlag)
        return;
    ErrorFlag = true;
    Host->ShowThreadDialog(kInitThreadCaption, ErrorText);
    MessageResult = 1;
}

void TInitAndConfigThread::ShowThreadMessageSynchronized() {
    Synchronize([this] { ShowThreadMessage(); });
}
