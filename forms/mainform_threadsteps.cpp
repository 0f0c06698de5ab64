// The steps the worker threads run on the window: the discovery run's
// display, lists and end, and the measurement run's start button, values and
// lamps. The threads reach them only through their interfaces.

#include "forms/devicetexts.h"
#include "forms/mainform.h"
#include "measurement/multimeterblock.h"
#include "platform/codepage.h"
#include "platform/colors.h"
#include "platform/dialogs.h"

#include <QCoreApplication>

#include <algorithm>

namespace {

// Shown on the start button while a measurement runs, and its pair is shown once the run has
// finished; both captions are used only through SetStartButtonLook.
const QString kStopCaption = QStringLiteral("С   Т   О   П");
const QString kStartCaption = QStringLiteral("С   Т   А   Р   Т");

// The colour comes in the platform's numeric colour form and is turned into a colour name for a
// style sheet, so only the text colour changes and the button keeps its other styling.
void SetStartButtonLook(QAbstractButton *button, const QString &caption, std::uint32_t colour) {
    button->setText(caption);
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; }").arg(platform::ColorFromWin(colour).name()));
}

} // namespace

void TMainForm::ShowThreadDialog(const QString &caption, const QString &text) {
    // A close or the exit command asked meanwhile reaches the window now, is
    // held for the thread, and closes the window once the run has ended.
    QCoreApplication::processEvents();
    platform::ShowThreadMessage(this, caption, text);
}

// ---- discovery

void TMainForm::AnnounceDiscoveryRun() {
    // Setting this flag is what ends the wait in OnStartInitDevicesThread, so the window's handler
    // returns only after the discovery thread has called this step.
    InitThreadRunning = true;
    PopupMenuAutoPopup = false;
}

// The page control is disabled before the busy scope begins, so the switch to page 0 and the
// hidden start panel cannot be acted on while discovery runs.
void TMainForm::BeginDiscoveryDisplay() {
    MainLMDPageControl->setEnabled(false);
    const TBusyScope busy(Busy);
    MainLMDPageControl->setCurrentIndex(0);
    StartMultimeterLMDSimplePanel->setVisible(false);
}

// With the busy flag set, so that no change handler does anything meanwhile.
void TMainForm::DisableDeviceArea() {
    const TBusyScope busy(Busy);
    SetControlTreeEnabled(ModuleDetectionLMDGroupBox, false);
    SetControlTreeEnabled(MainLMDSimplePanel, false);
}

// The module name is passed by non-const reference, so ShowDeviceStatus may change the caller's
// string.
void TMainForm::ShowPendingStatus(std::uint16_t mode, QString &moduleName) {
    ShowDeviceStatus(StatusDisplay::Pending, mode, moduleName);
}

void TMainForm::ShowResultStatus(std::uint16_t mode, QString &moduleName) {
    ShowDeviceStatus(StatusDisplay::Result, mode, moduleName);
}

// The selection is cleared before the items, so the list first reports no selection and then
// empties while the busy flag is still set.
void TMainForm::ClearModuleList() {
    const TBusyScope busy(Busy);
    ModulesComboBox->setCurrentIndex(-1);
    ModulesComboBox->clear();
    ModulesComboBox->setMaxVisibleItems(1);
}

// Filling the lists raises their change events; the busy flag keeps the
// handlers from taking the passing selections for the user's.
void TMainForm::FillCrateList() {
    // Each crate serial is read as kSerialBytes of code-page text; the earlier selection is
    // restored by index once the list is rebuilt.
    const TBusyScope busy(Busy);
    KovaCratesComboBox->setCurrentIndex(-1);
    KovaCratesComboBox->clear();
    for (std::size_t c = 0; c < CrateCount; ++c)
        KovaCratesComboBox->addItem(
            CrateListItem(static_cast<int>(c),
                          platform::FieldFromCodePage(CrateSerials[c].data(), kSerialBytes)));
    KovaCratesComboBox->setMaxVisibleItems(CrateCount);
    KovaCratesComboBox->setCurrentIndex(SelectedCrateIndex);
}

// Expects crate to index a crate that discovery recorded. With zero modules, the drop-down still
// shows one row and the selection is -1.
void TMainForm::FillModuleList(std::size_t crate) {
    const TBusyScope busy(Busy);
    ModulesComboBox->setCurrentIndex(-1);
    ModulesComboBox->clear();
    for (std::size_t m = 0; m < ModuleCounts[crate]; ++m)
        ModulesComboBox->addItem(ModuleListItem(ModuleSlots[crate][m], ModuleVariants[crate][m]));
    ModulesComboBox->setMaxVisibleItems(std::max<int>(ModuleCounts[crate], 1));
    // A non-empty list restores this crate's own remembered module index.
    ModulesComboBox->setCurrentIndex(ModuleCounts[crate] > 0 ? SelectedModuleIndex[crate] : -1);
    // The rebuilt list makes stale settings current again.
    if (ControlsContent == TControlsContent::SettingsModuleListStale)
        ControlsContent = TControlsContent::Settings;
}

// The index is -1 after the list is cleared and when nothing is selected.
bool TMainForm::CrateChosen() const {
    return KovaCratesComboBox->currentIndex() >= 0;
}

// The module area is re-enabled whatever the outcome, but the measurement controls are re-enabled
// only for a module in the ready state.
void TMainForm::FinishDiscoveryDisplay() {
    const TBusyScope busy(Busy);
    SetControlTreeEnabled(ModuleDetectionLMDGroupBox, true);
    SaveSettingsButton->setEnabled(!AutoSaveSettingsLMDCheckBox->isChecked());
    MainLMDSimplePanel->setEnabled(true);
    MainLMDPageControl->setEnabled(true);
    MainLMDPageControl->widget(0)->setEnabled(true);
    if (ModuleState != kModuleReady)
        return; // the measurement controls stay disabled, the start panel hidden

    AdcStreamLMDSimplePanel->setEnabled(true);
    SetControlTreeEnabled(AdcGroupParsLMDGroupBox, true);
    AdcIndividualParsLMDGroupBox->setEnabled(true);
    EnableChannelPanels();
    StartMultimeterLMDSpeedButton->setEnabled(true);
    StartMultimeterLMDSimplePanel->setVisible(true);
    MultimeterLMDSimplePanel->setEnabled(true);

    // With variant 0 the reference voltage cannot be chosen: its controls are disabled and both
    // lists are forced to entry 1.
    const bool selectable = Descriptor.Variant != 0;
    for (QWidget *w : {static_cast<QWidget *>(VoltageReferenceLabLMDLabel),
                       static_cast<QWidget *>(ReferenceVoltageLMDComboBox),
                       static_cast<QWidget *>(RefVoltageForClbCoeffsLMDLabel),
                       static_cast<QWidget *>(RefVoltageForClbCoeffsLMDComboBox)})
        w->setEnabled(selectable);
    if (!selectable) {
        ReferenceVoltageLMDComboBox->setCurrentIndex(1);
        RefVoltageForClbCoeffsLMDComboBox->setCurrentIndex(1);
    }
}

// ---- measurement

void TMainForm::AnnounceMeasurement() {
    // Setting MainThreadRunning ends the waits in OnStartMainThread and StopThread.
    // MeasurementFinished is cleared only on page 0, which is what lets RunFacts report the
    // measurement as shown, so Escape asks for a stop.
    MainThreadRunning = true;
    if (MainLMDPageControl->currentIndex() == 0)
        MeasurementFinished = false;
}

// Returns the range index of each channel as it stood at the start. Slots beyond ChannelPanels
// stay 0, so there must be no more panels than kChannelCount.
std::array<std::int32_t, kChannelCount> TMainForm::ShowMeasurementStarted() {
    SetStartButtonLook(StartMultimeterLMDSpeedButton, kStopCaption, platform::clRed);
    std::array<std::int32_t, kChannelCount> ranges{};
    for (std::size_t i = 0; i < ChannelPanels.size(); ++i) {
        TKova8AdcChannelFrame *panel = ChannelPanels[i];
        panel->ValueLMDEdit->setText(QString());
        panel->SetLampState(TKova8AdcChannelFrame::LampState::Off);
        ranges[i] = panel->InputRangeLMDComboBox->currentIndex();
    }
    return ranges;
}

TChannelChoice TMainForm::ChannelChoice() const {
    TChannelChoice choice;
    for (std::size_t i = 0; i < ChannelPanels.size(); ++i) {
        const TKova8AdcChannelFrame *panel = ChannelPanels[i];
        choice.Enabled[i] = panel->ChannelNumberLMDCheckBox->isChecked();
        choice.Ranges[i] = panel->InputRangeLMDComboBox->currentIndex();
    }
    choice.ReferenceVoltage =
        static_cast<std::uint32_t>(ReferenceVoltageLMDComboBox->currentIndex());
    return choice;
}

// Values are formatted with the range captured at the start and not the current list entry. For
// example, a range of -1 (no entry selected) skips that channel's text, but its edit is still
// enabled and coloured.
void TMainForm::ShowChannelValues(const std::array<double, kChannelCount> &values,
                                  const std::array<std::int32_t, kChannelCount> &rangeAtStart) {
    for (TKova8AdcChannelFrame *panel : ChannelPanels)
        panel->SetLampState(TKova8AdcChannelFrame::LampState::Off);
    for (std::size_t i = 0; i < ChannelPanels.size(); ++i) {
        TKova8AdcChannelFrame *panel = ChannelPanels[i];
        if (!panel->ChannelNumberLMDCheckBox->isChecked())
            continue;
        panel->ValueLMDEdit->setEnabled(true);
        panel->SetValueFontColor(platform::ColorFromWin(platform::clLime));
        const std::int32_t range = rangeAtStart[i];
        if (range < 0 || range >= static_cast<std::int32_t>(DisplayFormats.size()))
            continue; // not measured in this run
        panel->ValueLMDEdit->setText(
            ChannelValueText(values[i], DisplayFormats[static_cast<std::size_t>(range)]));
    }
}

// Lamps are green only for checked channels; unchecked channels are switched off.
void TMainForm::ShowChannelLamps() {
    for (TKova8AdcChannelFrame *panel : ChannelPanels)
        panel->SetLampState(panel->ChannelNumberLMDCheckBox->isChecked()
                                ? TKova8AdcChannelFrame::LampState::Green
                                : TKova8AdcChannelFrame::LampState::Off);
}

// Setting MeasurementFinished makes RunFacts report the measurement as no longer shown, so Escape
// stops asking for a stop.
void TMainForm::ShowMeasurementFinished() {
    SetStartButtonLook(StartMultimeterLMDSpeedButton, kStartCaption, platform::clGreen);
    StartMultimeterLMDSpeedButton->setChecked(false);
    MeasurementFinished = true;
}
