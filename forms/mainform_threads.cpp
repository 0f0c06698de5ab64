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

TRunFacts TMainForm::RunFacts() const {
    TRunFacts facts;
    facts.Busy = Busy;
    facts.DiscoveryRunning = InitThreadRunning;
    facts.MeasurementThread = CurrentMainThread != nullptr;
    facts.StepBeneath = TWorkerThread::AnySynchronizedStep();
    facts.MeasurementStepBeneath = CurrentMainThread && CurrentMainThread->InSynchronizedStep();
    facts.MeasurementShown = MainLMDPageControl->currentIndex() == 0 && !MeasurementFinished;
    return facts;
}

bool TMainForm::DiscoveryThreadAlive() const {
    return discoveryThread_ != nullptr;
}

void TMainForm::PostDiscoveryRequest(TDiscoveryArgs args) {
    QCoreApplication::postEvent(
        this, new TWindowMessage(kDiscoveryRequestEvent, args.Mode, args.UseSettings ? 1 : 0));
}

void TMainForm::CarryOutHeld(TRunAction action) {
    if (action == TRunAction::PostHeld) {
        // Posted, not run here: the handler that stopped the thread is still
        // on the stack and holds the busy flag.
        PostDiscoveryRequest(Runs.HeldDiscovery());
    } else if (action == TRunAction::ReplayClose) {
        QMetaObject::invokeMethod(
            this, [this] { close(); }, Qt::QueuedConnection);
    }
}

void TMainForm::RequestDiscovery(std::uint16_t mode, bool useSettings) {
    switch (Runs.Ask(TRunRequest::Discovery, RunFacts(), {mode, useSettings})) {
    case TRunAction::Post:
        PostDiscoveryRequest({mode, useSettings});
        break;
    case TRunAction::StopThenHold: {
        // Every discovery command stops the measurement before it asks; one
        // that could not (its start was under way) has its stop now.
        const TBusyHold busy(Busy);
        StopThread();
        break;
    }
    default:
        break;
    }
}

void TMainForm::OnStartInitDevicesThread(const TWindowMessage &message) {
    const TDiscoveryArgs args{static_cast<std::uint16_t>(message.WParam), message.LParam != 0};
    switch (Runs.Ask(TRunRequest::DiscoveryMessage, RunFacts(), args)) {
    case TRunAction::Create:
        break;
    case TRunAction::StopThenHold: {
        const TBusyHold busy(Busy);
        StopThread();
        return;
    }
    default:
        return;
    }
    RegisterThreadMessageDialog();
    InitThreadRunning = false;
    auto *thread =
        TWorkerThread::CreateRunning<TInitAndConfigThread>(this, args.UseSettings, args.Mode);
    if (!thread) {
        Runs.DiscoveryNotCreated();
        platform::ShowMessageBox(this,
                                 QStringLiteral("Не могу открыть поток 'InitAndConfigThread'!"),
                                 QStringLiteral("Ошибка OnStartInitDevicesThread()!"));
        return;
    }
    discoveryThread_ = thread;
    thread->OnTerminate = [this](TWorkerThread *) {
        InitThreadRunning = false;
        discoveryThread_ = nullptr;
        // A close held while a step of this run was under way.
        CarryOutHeld(Runs.Ask(TRunRequest::DiscoveryEnd, RunFacts()));
    };
    // The end callback also ends the wait: a thread that announces itself
    // and ends between two looks at the flag is not waited for in vain.
    WaitPumpingEvents([this] { return InitThreadRunning.load() || !discoveryThread_; });
}

void TMainForm::StartThread() {
    // No measurement while a discovery is asked for or runs (that run closes
    // and reopens the module the measurement would use), nor while a stop
    // or a close is under way.
    if (MainThreadRunning || Runs.Ask(TRunRequest::Start, RunFacts()) != TRunAction::Post)
        return;
    QWidget *active = MainLMDPageControl->currentWidget();
    const auto page = std::find(MeasurementPages.begin(), MeasurementPages.end(), active);
    if (!active || page == MeasurementPages.end()) {
        Runs.StartNotCreated();
        platform::ShowMessageBox(this, QStringLiteral("Неизвестный номер страницы приложения!"),
                                 QStringLiteral("Ошибка StartThread()!!!"),
                                 platform::MessageIcon::Information);
        return;
    }
    JobNumber = static_cast<std::uint16_t>(page - MeasurementPages.begin());
    if (*page != MultimeterLMDTabSheet) {
        Runs.StartNotCreated();
        return;
    }
    QCoreApplication::postEvent(this, new TWindowMessage(kMeasurementStartEvent, 0, 0));
    // Ends when the thread has announced itself, and also when the start
    // gave way or failed, or the window began to close.
    WaitPumpingEvents([this] { return Runs.State() != TRunState::Starting; });
    // A discovery asked while the start was under way (Escape cleared the
    // busy flag): the measurement is stopped for it now, or it is posted
    // when the start gave way.
    const TRunAction over = Runs.Ask(TRunRequest::StartOver, RunFacts());
    if (over == TRunAction::Stop) {
        // The start button's handler still runs above and keeps the flag.
        const TBusyHold busy(Busy);
        StopThread();
    } else {
        CarryOutHeld(over);
    }
}

void TMainForm::OnStartMainThread(const TWindowMessage &) {
    if (Runs.Ask(TRunRequest::StartMessage, RunFacts()) != TRunAction::Create)
        return;
    RegisterThreadMessageDialog();
    MainThreadRunning = false;
    auto *thread = TWorkerThread::CreateRunning<TMainThread>(this, JobNumber);
    if (!thread) {
        Runs.StartNotCreated();
        platform::ShowMessageBox(this, QStringLiteral("Не могу открыть поток 'MainThread'!"),
                                 QStringLiteral("Ошибка OnStartMainThread()!"));
        close();
        return;
    }
    CurrentMainThread = thread;
    thread->OnTerminate = [this, thread](TWorkerThread *) {
        MainThreadRunning = false;
        // A stop asked from inside one of the thread's steps ends now, after
        // this callback, which still belongs to the thread object; a stop
        // that waits ends by itself.
        QMetaObject::invokeMethod(
            this,
            [this, thread] {
                if (CurrentMainThread == thread)
                    EndStop();
            },
            Qt::QueuedConnection);
    };
    WaitPumpingEvents([this, thread] {
        return MainThreadRunning || CurrentMainThread != thread || thread->Finished();
    });
    Runs.StartAnnounced();
}

void TMainForm::StopThread() {
    switch (Runs.Ask(TRunRequest::Stop, RunFacts())) {
    case TRunAction::StopAndWait:
        break;
    case TRunAction::StopLater:
        // Asked from inside a step of the thread's own (its error dialog
        // runs events): the worker waits for that step, lower on this very
        // stack, so a wait for the worker here would never end. The thread
        // is told to stop and the stop ends when the thread has ended.
        CurrentMainThread->Terminate();
        return;
    default:
        // No thread, a start still in progress, or a stop already under way:
        // what must wait for the thread is held by the coordinator and
        // carried out at the end of the stop that waits.
        return;
    }
    TMainThread *thread = CurrentMainThread;
    WaitPumpingEvents([this, thread] {
        return MainThreadRunning || CurrentMainThread != thread || thread->Finished();
    });
    if (CurrentMainThread != thread)
        return;
    thread->Terminate();
    WaitPumpingEvents([this, thread] { return CurrentMainThread != thread || thread->Finished(); });
    WaitPumpingEvents([this] { return !MainThreadRunning; });
    if (CurrentMainThread == thread)
        EndStop();
}

void TMainForm::EndStop() {
    delete CurrentMainThread;
    CurrentMainThread = nullptr;
    CarryOutHeld(Runs.Ask(TRunRequest::MeasurementEnd, RunFacts()));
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
