#pragma once
// Every message box and thread message of the program goes through one dialog
// service, so that tests can record them instead of blocking on a modal box
// (their recording service is tests/support/recordingdialogs.h).

#include <QString>

#include <functional>

class QWidget;

namespace platform {

enum class MessageIcon { None, Information };

enum class DialogKind { MessageBox, ThreadMessage };

struct DialogRequest {
    DialogKind kind = DialogKind::MessageBox;
    QString text;
    QString caption;
    MessageIcon icon = MessageIcon::None;
};

class DialogService {
public:
    virtual ~DialogService() = default;
    // Shows the dialog modally (or records it) and returns when it is closed.
    virtual void Show(QWidget *parent, const DialogRequest &request) = 0;
};

// The service in use: the modal Qt dialogs unless a test installed another.
DialogService &Dialogs();
// Installs a service (not owned); nullptr restores the modal Qt dialogs. Returns
// the service installed before, nullptr for the Qt dialogs.
DialogService *SetDialogService(DialogService *service);

// A modal box with one OK button.
void ShowMessageBox(QWidget *parent, const QString &text, const QString &caption,
                    MessageIcon icon = MessageIcon::None);

// The thread message dialog with its single button "Принято".
void ShowThreadMessage(QWidget *parent, const QString &caption, const QString &text);

// The forms register the real thread message dialog here; until they do, the
// Qt service shows a plain box with the same caption, text and button.
using ThreadMessagePresenter =
    std::function<void(QWidget *parent, const QString &caption, const QString &text)>;
void SetThreadMessagePresenter(ThreadMessagePresenter presenter);

} // namespace platform

// Test targets built before the recording service moved to the tests find it
// here; they include tests/support/recordingdialogs.h themselves once they
// are next changed, and this goes.
#ifdef KOVA_TEST_DIALOG_DOUBLE
#include "tests/support/recordingdialogs.h"
#endif
