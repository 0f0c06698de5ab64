// Thread requests and window messages: the window starts a worker only from
// the handler of a message it posted to itself, waits for the thread to
// announce itself while events keep running, and stops the measurement
// thread by terminating it and waiting for its end callback.

#include "forms/mainform.h"

#include "forms/threadmessagedialog.h"
#include "forms/windowmessage.h"
#include "platform/dialogs.h"
#include "threads/initandconfigthread.h"
#include "threads/mainthread.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>

namespace {

// The thread dialogs come up while the Escape handler is detached, so the
// key reaches the dialog and not the window's stop logic.
void PresentThreadMessage(QWidget *parent, const QString &caption, const QString &text) {
    auto *form = qobject_cast<TMainForm *>(parent);
    const bool attached = form ? form->ShortCutHandlerAttached : false;
    if (form)
        form->ShortCutHandlerAttached = false;
    const TButtonPlacement placement =
        caption == kInitThreadCaption ? TButtonPlacement::OwnWidth : TButtonPlacement::CommonWidth;
    ThreadMessageDialog(parent, caption, TMsgDlgType::Error, {QStringLiteral("Принято")}, text,
                        placement);
    if (form)
        form->ShortCutHandlerAttached = attached;
}

} // namespace

void TMainForm::RegisterThreadMessageDialog() {
    static const bool registered = [] {
        platform::SetThreadMessagePresenter(&PresentThreadMessage);
        return true;
    }();
    static_cast<void>(registered);
}

void TMainForm::RequestDiscovery(std::uint16_t mode, bool useSettings) {
    if (InitThreadRunning || !InitRequestAllowed)
        return;
    InitRequestAllowed = false;
    DiscoveryPending = true;
    QCoreApplication::postEvent(
        this, new TWindowMessage(kDiscoveryRequestEvent, mode, useSettings ? 1 : 0));
}

void TMainForm::OnStartInitDevicesThread(const TWindowMessage &message) {
    // A request that was still queued when the window began to close starts
    // nothing; requests stay disallowed.
    if (WindowClosing) {
        DiscoveryPending = false;
        return;
    }
    // A measurement thread, or a start about to make one, may still use the
    // module: the run waits for the thread to go (the stop, or the start once
    // it is over, posts the request again).
    if (CurrentMainThread || !MainRequestAllowed) {
        DiscoveryDeferred = true;
        DeferredDiscoveryMode = static_cast<std::uint16_t>(message.WParam);
        DeferredDiscoveryUseSettings = message.LParam != 0;
        // Every discovery command stops the measurement before it asks; one
        // that could not (the start was still under way) has its stop now.
        // A start under way does it when it is over; a stop already under
        // way posts the request at its end.
        if (CurrentMainThread && MainRequestAllowed && !MainThreadStopping) {
            const TBusyHold busy(Busy);
            StopThread();
        }
        return;
    }
    DiscoveryPending = false;
    RegisterThreadMessageDialog();
    InitThreadRunning = false;
    InitThreadStarted = false;
    auto *thread = TWorkerThread::CreateRunning<TInitAndConfigThread>(
        this, message.LParam != 0, static_cast<std::uint16_t>(message.WParam));
    if (!thread) {
        platform::ShowMessageBox(this,
                                 QStringLiteral("Не могу открыть поток 'InitAndConfigThread'!"),
                                 QStringLiteral("Ошибка OnStartInitDevicesThread()!"));
        return;
    }
    InitThreadAlive = true;
    thread->OnTerminate = [this](TWorkerThread *) {
        InitThreadRunning = false;
        InitThreadStarted = true;
        InitThreadAlive = false;
        // A close put off while a step of this run was under way.
        RunDeferredRequests();
    };
    WaitPumpingEvents([this] { return InitThreadStarted.load(); });
    InitRequestAllowed = true;
}

void TMainForm::StartThread() {
    // No measurement while a discovery is asked for or runs: that run closes
    // and reopens the module the measurement would use.
    if (MainThreadRunning || !MainRequestAllowed || CurrentMainThread || WindowClosing ||
        DiscoveryUnderWay())
        return;
    QWidget *active = MainLMDPageControl->currentWidget();
    const auto page = std::find(MeasurementPages.begin(), MeasurementPages.end(), active);
    if (!active || page == MeasurementPages.end()) {
        platform::ShowMessageBox(this, QStringLiteral("Неизвестный номер страницы приложения!"),
                                 QStringLiteral("Ошибка StartThread()!!!"),
                                 platform::MessageIcon::Information);
        return;
    }
    JobNumber = static_cast<std::uint16_t>(page - MeasurementPages.begin());
    if (*page != MultimeterLMDTabSheet)
        return;
    MainRequestAllowed = false;
    MainStartFailed = false;
    QCoreApplication::postEvent(this, new TWindowMessage(kMeasurementStartEvent, 0, 0));
    // Ends also when the start failed (the window then closes) or the window
    // began to close before the start message came.
    WaitPumpingEvents([this] { return MainRequestAllowed || MainStartFailed || WindowClosing; });
    // A discovery asked for while the start was under way (Escape cleared the
    // busy flag) waits for the measurement thread to go. Every discovery
    // command stops the measurement first, which it could not do during the
    // start: that stop comes now.
    if (DiscoveryDeferred) {
        if (CurrentMainThread) {
            // The start button's handler still runs above and keeps the flag.
            const TBusyHold busy(Busy);
            StopThread();
        } else {
            RunDeferredRequests();
        }
    }
}

void TMainForm::OnStartMainThread(const TWindowMessage &) {
    if (WindowClosing || DiscoveryUnderWay()) {
        MainRequestAllowed = true;
        return;
    }
    RegisterThreadMessageDialog();
    MainThreadRunning = false;
    MainThreadStarted = false;
    auto *thread = TWorkerThread::CreateRunning<TMainThread>(this, JobNumber);
    if (!thread) {
        MainStartFailed = true;
        platform::ShowMessageBox(this, QStringLiteral("Не могу открыть поток 'MainThread'!"),
                                 QStringLiteral("Ошибка OnStartMainThread()!"));
        close();
        return;
    }
    CurrentMainThread = thread;
    thread->OnTerminate = [this](TWorkerThread *) {
        MainThreadRunning = false;
        MainThreadStarted = true;
        // A stop asked from inside one of the thread's steps ends now, after
        // this callback, which still belongs to the thread object.
        if (MainStopPending)
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (MainStopPending)
                        EndStop();
                },
                Qt::QueuedConnection);
    };
    WaitPumpingEvents([this] { return MainThreadStarted; });
    MainRequestAllowed = true;
}

void TMainForm::StopThread() {
    if (!CurrentMainThread)
        return;
    // A start still in progress is left to finish, except when the window
    // closes: then the thread is stopped right away, so none outlives it.
    if (!MainRequestAllowed && !WindowClosing)
        return;
    // Called again from an event that the first call's waits run: the first
    // stop already does all a stop can do. Waiting here for the thread to go
    // would never end, since the first call can only go on once this one has
    // returned. What must wait for the thread is put off instead (a discovery
    // request, a close) and carried out by the first call at its end.
    if (MainThreadStopping)
        return;
    MainThreadStopping = true;
    TMainThread *thread = CurrentMainThread;
    if (thread->InSynchronizedStep()) {
        // Asked from inside a step of the thread's own (its error dialog runs
        // events): the worker waits for that step, lower on this very stack,
        // so a wait for the worker here would never end. The thread is told
        // to stop and the stop ends when the thread has ended.
        MainStopPending = true;
        thread->Terminate();
        return;
    }
    WaitPumpingEvents([this] { return MainThreadStarted; });
    thread->Terminate();
    thread->WaitFor();
    WaitPumpingEvents([this] { return !MainThreadRunning; });
    EndStop();
}

void TMainForm::EndStop() {
    MainStopPending = false;
    delete CurrentMainThread;
    CurrentMainThread = nullptr;
    MainThreadStopping = false;
    RunDeferredRequests();
}

void TMainForm::RunDeferredRequests() {
    // Only once no measurement thread is left to use the module.
    if (CurrentMainThread)
        return;
    // Posted, not run here: the handler that stopped the thread is still on
    // the stack and holds the busy flag.
    if (DiscoveryDeferred) {
        DiscoveryDeferred = false;
        QCoreApplication::postEvent(this, new TWindowMessage(kDiscoveryRequestEvent,
                                                             DeferredDiscoveryMode,
                                                             DeferredDiscoveryUseSettings ? 1 : 0));
    }
    if (CloseDeferred && !InitThreadAlive) {
        CloseDeferred = false;
        // The close is replayed as it came: one that came while a handler
        // held the busy flag does not save.
        const bool saves = DeferredCloseSaves;
        DeferredCloseSaves = false;
        QMetaObject::invokeMethod(
            this,
            [this, saves] {
                closeWithoutSaving_ = !saves;
                close();
                closeWithoutSaving_ = false;
            },
            Qt::QueuedConnection);
    }
}

bool TMainForm::event(QEvent *event) {
    const int type = event->type();
    if (type == kDiscoveryRequestEvent || type == kMeasurementStartEvent) {
        const auto *message = dynamic_cast<const TWindowMessage *>(event);
        const TWindowMessage plain(type, 0, 0);
        if (type == kDiscoveryRequestEvent)
            OnStartInitDevicesThread(message ? *message : plain);
        else
            OnStartMainThread(message ? *message : plain);
        return true;
    }
    return QWidget::event(event);
}
