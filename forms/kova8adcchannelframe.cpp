/*
 * Builds one channel's panel: an enable box numbered from one, a range list filled from the
 * caller's captions, a value box in lime on black, and a lamp. The owner window switches the
 * controls on and off and sets the lamp and the value colour. Selection in the value box follows
 * the pointer. An event filter routes the box's enter, leave and focus-out events to handlers, and
 * each handler acts only while ApplicationActive is set.
 */
#include "forms/kova8adcchannelframe.h"

#include "platform/colors.h"
#include "platform/screen.h"

#include <QCursor>
#include <QEvent>

// rangeCaptions must hold at least rangeCount entries; a channelIndex of 0 is captioned "Канал 1".
TKova8AdcChannelFrame::TKova8AdcChannelFrame(QWidget *owner, int rangeCount,
                                             const QString *rangeCaptions,
                                             std::uint16_t channelIndex)
    : QFrame(owner) {
    setupUi(this);
    // The layout gives these sizes in pixels.
    platform::SetFontPixelSize(this, 20);
    platform::SetFontPixelSize(ChannelNumberLMDCheckBox, 17);
    platform::SetFontPixelSize(InputRangeLabLMDLabel, 16);
    platform::SetFontPixelSize(InputRangeLMDComboBox, 17);
    platform::SetFontPixelSize(ValueLabLMDLabel, 16);
    platform::SetFontPixelSize(ValueLMDEdit, 27);
    setVisible(false);
    ChannelIndex = channelIndex;
    ChannelNumberLMDCheckBox->setText(QStringLiteral("Канал ") + QString::number(ChannelIndex + 1));

    InputRangeLMDComboBox->clear();
    for (int k = 0; k < rangeCount; ++k)
        InputRangeLMDComboBox->addItem(QStringLiteral(" ") + rangeCaptions[k]);
    // With a rangeCount of 0 the list stays empty, but the visible-row limit is still kept at one.
    InputRangeLMDComboBox->setMaxVisibleItems(std::max(rangeCount, 1));

    // Black box, lime digits, a selection shown green on white.
    QPalette pal = ValueLMDEdit->palette();
    pal.setColor(QPalette::Base, Qt::black);
    pal.setColor(QPalette::Text, platform::ColorFromWin(platform::clLime));
    pal.setColor(QPalette::Highlight, Qt::white);
    pal.setColor(QPalette::HighlightedText, platform::ColorFromWin(platform::clGreen));
    pal.setColor(QPalette::Inactive, QPalette::Highlight, Qt::white);
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
                 platform::ColorFromWin(platform::clGreen));
    ValueLMDEdit->setPalette(pal);
    ValueLMDEdit->setAttribute(Qt::WA_Hover);
    ValueLMDEdit->installEventFilter(this);
    connect(ValueLMDEdit, &QLineEdit::textChanged, this, [this] { ValueLMDEditChange(); });

    FlashLed->SetBordered(false);
    SetLampState(LampState::Off);
    FlashLed->SetActive(false);
    // Stays cleared until the owner reports the application active, so no selection is made before
    // then.
    ApplicationActive = false;
}

void TKova8AdcChannelFrame::EnableChannelControls() {
    for (QWidget *w :
         {static_cast<QWidget *>(InputRangeLabLMDLabel),
          static_cast<QWidget *>(InputRangeLMDComboBox), static_cast<QWidget *>(ValueLabLMDLabel),
          static_cast<QWidget *>(ValueLMDEdit), static_cast<QWidget *>(FlashLed)})
        w->setEnabled(true);
}

void TKova8AdcChannelFrame::DisableChannelControls() {
    for (QWidget *w :
         {static_cast<QWidget *>(InputRangeLabLMDLabel),
          static_cast<QWidget *>(InputRangeLMDComboBox), static_cast<QWidget *>(ValueLabLMDLabel),
          static_cast<QWidget *>(ValueLMDEdit), static_cast<QWidget *>(FlashLed)})
        w->setEnabled(false);
}

namespace {
// Disables every widget below container, deepest first, each one on its own account.
void DisableTree(QWidget *container) {
    for (QObject *child : container->children()) {
        auto *w = qobject_cast<QWidget *>(child);
        if (!w)
            continue;
        DisableTree(w);
        w->setEnabled(false);
    }
}
} // namespace

// Qt keeps a widget disabled once setEnabled(false) has been called on it, so enabling the panel
// again brings no control back; each one must be enabled again, as EnableChannelControls does for
// five of them.
void TKova8AdcChannelFrame::DisablePanel() {
    Kova8AdcChannelLMDSimplePanel->setEnabled(false);
    DisableTree(Kova8AdcChannelLMDSimplePanel);
}

// Green uses green as the inactive colour and red as the active one. Every other state paints both
// in the button face colour, so the lamp blends into its background. Either way the lamp is reset
// to inactive.
void TKova8AdcChannelFrame::SetLampState(LampState state) {
    if (state == LampState::Green) {
        FlashLed->SetActiveColor(platform::ColorFromWin(platform::clRed));
        FlashLed->SetInactiveColor(platform::ColorFromWin(platform::clGreen));
    } else {
        FlashLed->SetActiveColor(platform::ButtonFaceColor());
        FlashLed->SetInactiveColor(platform::ButtonFaceColor());
    }
    FlashLed->SetActive(false);
}

QColor TKova8AdcChannelFrame::ValueFontColor() const {
    return ValueLMDEdit->palette().color(QPalette::Text);
}

void TKova8AdcChannelFrame::SetValueFontColor(const QColor &color) {
    QPalette pal = ValueLMDEdit->palette();
    pal.setColor(QPalette::Text, color);
    ValueLMDEdit->setPalette(pal);
}

// Runs on every text change; the new value is selected only while the application is active and
// the pointer is over the box.
void TKova8AdcChannelFrame::ValueLMDEditChange() {
    if (ApplicationActive && ValueLMDEdit->underMouse())
        ValueLMDEdit->selectAll();
}

void TKova8AdcChannelFrame::ValueLMDEditMouseEnter() {
    // A text that holds "--", such as the "--------" placeholder the window writes, is left
    // unselected.
    if (ApplicationActive && !ValueLMDEdit->text().contains(QStringLiteral("--")))
        ValueLMDEdit->selectAll();
}

void TKova8AdcChannelFrame::ValueLMDEditMouseExit() {
    if (ApplicationActive)
        ValueLMDEdit->deselect();
}

// Never consumes an event: once the handlers have run, the base filter's result is returned.
bool TKova8AdcChannelFrame::eventFilter(QObject *watched, QEvent *event) {
    if (watched == ValueLMDEdit) {
        switch (event->type()) {
        case QEvent::Enter:
            if (ValueFocusFollowsPointer && ValueLMDEdit->isEnabled())
                ValueLMDEdit->setFocus(Qt::MouseFocusReason);
            ValueLMDEditMouseEnter();
            break;
        case QEvent::Leave:
            ValueLMDEditMouseExit();
            break;
        case QEvent::FocusOut:
            // The selection only shows while the box has the focus.
            if (!ValueLMDEdit->underMouse())
                ValueLMDEdit->deselect();
            break;
        default:
            break;
        }
    }
    return QFrame::eventFilter(watched, event);
}
