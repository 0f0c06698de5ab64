/*
 * Routes every message box and thread message through whichever DialogService is installed,
 * falling back to a Qt implementation held in a function-local static. The installed pointer is
 * read and swapped atomically and is never owned here. A thread message goes to the presenter
 * registered through SetThreadMessagePresenter, and only when none is registered to a plain
 * QMessageBox.
 */
#include "platform/dialogs.h"

#include <QMessageBox>
#include <QPushButton>

#include <atomic>

namespace platform {

namespace {

// A function-local static, so the presenter is built on first use whatever the order of static
// initialisation.
ThreadMessagePresenter &Presenter() {
    static ThreadMessagePresenter presenter;
    return presenter;
}

class QtDialogService final : public DialogService {
public:
    void Show(QWidget *parent, const DialogRequest &request) override {
        if (request.kind == DialogKind::ThreadMessage) {
            // An empty std::function tests false; only a registered presenter takes over.
            if (Presenter()) {
                Presenter()(parent, request.caption, request.text);
                return;
            }
            // The fallback box has no icon and one accept button labelled like the real thread
            // message; exec blocks until it is closed.
            QMessageBox box(QMessageBox::NoIcon, request.caption, request.text,
                            QMessageBox::NoButton, parent);
            box.addButton(QStringLiteral("Принято"), QMessageBox::AcceptRole);
            box.exec();
            return;
        }
        // Any icon other than Information shows no icon.
        QMessageBox box(request.icon == MessageIcon::Information ? QMessageBox::Information
                                                                 : QMessageBox::NoIcon,
                        request.caption, request.text, QMessageBox::Ok, parent);
        box.exec();
    }
};

QtDialogService &QtService() {
    static QtDialogService service;
    return service;
}

std::atomic<DialogService *> &Installed() {
    static std::atomic<DialogService *> installed{nullptr};
    return installed;
}

} // namespace

DialogService &Dialogs() {
    DialogService *service = Installed().load();
    return service ? *service : QtService();
}

DialogService *SetDialogService(DialogService *service) {
    // exchange hands back the previous pointer, so a test can restore it afterwards; nullptr there
    // means the Qt service was in use.
    return Installed().exchange(service);
}

void ShowMessageBox(QWidget *parent, const QString &text, const QString &caption,
                    MessageIcon icon) {
    Dialogs().Show(parent, DialogRequest{DialogKind::MessageBox, text, caption, icon});
}

void ShowThreadMessage(QWidget *parent, const QString &caption, const QString &text) {
    Dialogs().Show(parent,
                   DialogRequest{DialogKind::ThreadMessage, text, caption, MessageIcon::None});
}

void SetThreadMessagePresenter(ThreadMessagePresenter presenter) {
    // Replaces any earlier presenter; an empty function sends thread messages back to the plain
    // box.
    Presenter() = std::move(presenter);
}

} // namespace platform
