/*
 * Runs one measurement job on a worker thread for the measurement window. Execute first runs
 * SyncThreadStart on the window's thread, which resets the error flag, fills the range codes and
 * registers the jobs; only if no error was raised does RunJob call the handler at JobNumber with
 * its context. Errors are reported once per run through the message dialog, and the thread then
 * idles until it is terminated.
 */
#include "threads/mainthread.h"

#include "measurement/rangetable.h"
#include "platform/decimal.h"
#include "platform/dialogs.h"
#include "threads/threadwindow.h"

TMainThread::TMainThread(TMeasurementWindow *window, std::uint16_t jobNumber)
    : JobNumber(jobNumber), Host(window) {
    // The thread does not free itself: it stays alive after its job for its owner to stop and
    // delete.
    FreeOnTerminate = false;
}

TMainThread::~TMainThread() {
    // The body may still be receiving into the buffers.
    EndBody();
    FreeBuffers();
}

void TMainThread::Execute() {
    Synchronize([this] { SyncThreadStart(); });
    if (!ErrorFlag) {
        try {
            RunJob();
        } catch (const platform::EConvertError &) {
            ErrorText =
                QStringLiteral("Ошибка преобразования строки в число!!!\nТекущий сепаратор '") +
                QChar::fromLatin1(platform::DecimalSeparator()) + QStringLiteral("'.");
            ShowThreadMessageSynchronized();
            // The message shows the separator that was current when the conversion failed; only
            // after it is the separator set back to '.'.
            platform::SetDecimalSeparator('.');
        } catch (...) {
            ErrorText = QStringLiteral("Опаньки!!!\nПоймали неустранимое исключение в потоке "
                                       "'MainThread'!!!\nСрочно сообщите разработчику!");
            ShowThreadMessageSynchronized();
        }
    }
    // A job that ended by itself leaves the thread idle until the window stops it.
    while (!Terminated())
        Sleep(50);
}

void TMainThread::RunJob() {
    // A job number past the table, or an entry with no handler, falls through to the report below.
    if (JobNumber < JobTable.size() && JobTable[JobNumber].Handler) {
        const TJobEntry &job = JobTable[JobNumber];
        job.Handler(job.Context);
        return;
    }
    ErrorText = QStringLiteral("Опаньки!!!\nОтсутствует функция обработки для "
                               "'MainThread'!!!\nСрочно сообщите разработчику!");
    ShowThreadMessageSynchronized();
}

void TMainThread::SyncThreadStart() {
    Host->AnnounceMeasurement();
    platform::SetDecimalSeparator('.');
    ErrorFlag = false;
    for (std::size_t i = 0; i < RangeCodes.size(); ++i)
        RangeCodes[i] = ModuleRangeCode(static_cast<int>(i));
    // Jobs are registered here on the window's thread, before RunJob reads JobTable on the worker.
    RegisterJobs();
}

void TMainThread::RegisterJobs() {
    JobTable[0] = {&TMainThread::MultimeterJob, this};
}

void TMainThread::ShowThreadMessage() {
    if (ErrorFlag)
        return;
    ErrorFlag = true;
    Host->ShowThreadDialog(kMainThreadCaption, ErrorText);
    MessageResult = 1; // the single button's result; the dialog only closes by it
}

void TMainThread::ShowThreadMessageSynchronized() {
    Synchronize([this] { ShowThreadMessage(); });
}
