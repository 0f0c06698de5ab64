#pragma once
// The program's one window. Its component tree comes from mainform.ui; the
// constructor completes it at run time (tables, lists, channel panels, fitting
// to the monitor, hiding what this system does not use). The window owns all
// lasting state of the run as plain fields, which the worker threads reach
// through the thread frame's synchronised steps.

#include "device/kovadevice.h"
#include "forms/devicetexts.h"
#include "forms/kova8adcchannelframe.h"
#include "forms/runcoordinator.h"
#include "measurement/correctioncoefs.h"
#include "measurement/rangetable.h"
#include "settings/inifile.h"
#include "settings/settingsstore.h"
#include "threads/threadwindow.h"
#include "ui_mainform.h"

#include <QMenu>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

class TMainThread;
class TWindowMessage;
class QAction;

// Private window messages the window posts to itself.
inline constexpr int kDiscoveryRequestEvent = 1124; // user base 1024 + 100
inline constexpr int kMeasurementStartEvent = 1125; // user base 1024 + 101

// Enables or disables a control and, depth first, every control inside it;
// when enabling, keepChildrenOf is enabled itself but its children are left
// as they are.
void SetControlTreeEnabled(QWidget *control, bool enabled, const QWidget *keepChildrenOf = nullptr);

// Holds the busy flag for a handler's extent: set on entry and cleared however
// the handler ends, an exception included, so no handler can leave the window
// refusing every later one.
class TBusyScope {
public:
    explicit TBusyScope(bool &busy) : busy_(busy) { busy_ = true; }
    ~TBusyScope() { busy_ = false; }
    TBusyScope(const TBusyScope &) = delete;
    TBusyScope &operator=(const TBusyScope &) = delete;

private:
    bool &busy_;
};

// Sets the busy flag for a step inside another handler and gives it back as it
// was, so a caller that holds the flag still holds it afterwards.
class TBusyHold {
public:
    explicit TBusyHold(bool &busy) : busy_(busy), was_(busy) { busy_ = true; }
    ~TBusyHold() { busy_ = was_; }
    TBusyHold(const TBusyHold &) = delete;
    TBusyHold &operator=(const TBusyHold &) = delete;

private:
    bool &busy_;
    bool was_;
};

class TMainForm : public QWidget,
                  public Ui::TMainForm,
                  public TDeviceState,
                  public TDiscoveryWindow,
                  public TMeasurementWindow {
    Q_OBJECT

public:
    // device null: the production device (the crate and module libraries).
    explicit TMainForm(QWidget *owner = nullptr, TKovaDevice *device = nullptr);
    ~TMainForm() override;

    // ---- construction and lifecycle (mainform.cpp)
    void FormCreate();
    void FormActivate();
    void FormShow();
    void FormResize();
    void FormClose();
    void FormDestroy();
    void ApplicationExitClick();
    void ResetChannelPanel(int channelIndex);
    void DisableCaptionTracing(QWidget *container);
    // Application-wide handlers: the Escape key (offered for every possible
    // shortcut), activation, deactivation and the hint placement.
    void ApplicationShortCut(int key, bool &handled);
    void ApplicationActivate();
    void ApplicationDeactivate();
    void ApplicationShowHint(const QString &hintText, QPoint &hintPos, int &hideTimeout);
    // Waits, running pending events, until no discovery run is left that
    // could touch the window.
    void WaitForDiscoveryEnd();

    // ---- thread requests and messages (mainform_threads.cpp)
    void RequestDiscovery(std::uint16_t mode, bool useSettings);
    void OnStartInitDevicesThread(const TWindowMessage &message);
    void StartThread();
    void OnStartMainThread(const TWindowMessage &message);
    void StopThread();
    // Makes the thread dialogs go through ThreadMessageDialog; idempotent.
    static void RegisterThreadMessageDialog();

    // ---- device strip (mainform_devicestrip.cpp)
    void BindDeviceStripHandlers();
    // The strip's display of a discovery run; moduleName is the running
    // thread's, set to "???" here when it is empty.
    void ShowDeviceStatus(StatusDisplay display, std::uint16_t mode, QString &moduleName);
    void FindDeviceLMDButtonClick();
    void KovaCratesComboBoxChange();
    void ModulesComboBoxChange();
    // Puts the crate and module in use back into the lists.
    void ShowSelectedDevice();
    void MainLMDPageControlChangingEx(QWidget *newPage, bool &allowChange);
    void MainLMDPageControlChanging();
    void MainLMDPageControlChange();
    // The open module's identity texts from the descriptor.
    QString DescriptorSerialText() const;
    QString DescriptorFirmwareText() const;

    // ---- multimeter page (mainform_multimeter.cpp)
    void EnaChannelLMDCheckBoxChange(int channelIndex);
    void ChannelInputRangeChange(int channelIndex);
    void BindMultimeterHandlers();
    void EnableChannelPanels();
    void StartLMDSpeedButtonClick();
    void AllChannelsLMDCheckBoxChange();
    void CommonInputRangeLMDComboBoxChange();
    void ReferenceVoltageLMDComboBoxChange();
    // The enabled look (value box and label usable) or the disabled look
    // (both disabled, "--------", lamp off) of one channel.
    void ShowChannelLook(int channelIndex, bool enabled);

    // ---- settings (mainform_settings.cpp)
    void BindSettingsHandlers();
    // The discovery run's settings file: creates the file with the default
    // settings when it is missing, then an object for it in `ini`. On false,
    // `errorText` holds the message for the discovery's error report, or is
    // empty when the default-settings writer showed its own message.
    bool OpenIniFile(std::unique_ptr<TIniFile> &ini, QString &errorText) override;
    // Crate serial and slot preselection; empty and -1 without a file object.
    settings::DetectionSettings ReadDetectionSettings(const TIniFile *ini) const override;
    void ReadWindowPosition(const TIniFile *ini) override;
    // Puts every setting into the controls and fields; false when there is no
    // object or the coefficient load failed.
    bool LoadIniFile(const TIniFile *ini) override;
    bool LoadModuleSettings(const TIniFile *ini);
    // True when both halves were written; a failed half shows its message.
    bool SaveIniFile(const QString &fileName);
    bool SaveAppSettings(TIniFile *ini);
    bool SaveModuleSettings(TIniFile *ini);
    bool CreateDefaultIniFile(const QString &fileName);
    bool CreateDefaultAppSettings(TIniFile *ini);
    bool CreateDefaultModuleSettings(TIniFile *ini);
    void SaveSettingsButtonClick(QObject *sender);
    void SaveDefaultSettingsClick();
    void SaveCurrentSettingsClick();
    void AutoSaveSettingsLMDCheckBoxChange();
    // Filled by the settings load: seconds, and decimals per range index.
    double MaxAcquisitionTime = 0.0;
    std::array<std::uint16_t, kRangeCount> DisplayPrecision{};

    // ---- coefficients (mainform_coefs.cpp)
    void BindCoefsHandlers();
    // False without a file object (tables left as they were); otherwise
    // clears all three tables, reads the factory half of the selected
    // reference from the module and copies it to the working table.
    bool LoadCorrectionCoefs(const TIniFile *ini);
    bool CheckCorrectionCoefs();
    void ReadFactoryCorrectionCoefs();
    std::int32_t CoefsSource = 0;
    TCorrectionCoefsTable FactoryCoefs{};
    TCorrectionCoefsTable UserCoefs{};
    TCorrectionCoefsTable WorkingCoefs{};

    // ---- device (the module is closed by FormClose at the latest; the
    // record and the tables are TDeviceState's)
    // Closes the module when it is open; safe to call twice.
    void CloseModule();

    // ---- the steps the threads run on the window (mainform_threadsteps.cpp)
    void AnnounceDiscoveryRun() override;
    TDeviceState &DeviceState() override { return *this; }
    // Input that came while a step held the window's thread up is taken
    // first: once the dialog is up, the window system drops a close of the
    // window beneath it.
    void ShowThreadDialog(const QString &caption, const QString &text) override;
    void BeginDiscoveryDisplay() override;
    void DisableDeviceArea() override;
    void ShowPendingStatus(std::uint16_t mode, QString &moduleName) override;
    void ShowResultStatus(std::uint16_t mode, QString &moduleName) override;
    void ClearModuleList() override;
    void FillCrateList() override;
    void FillModuleList(std::size_t crate) override;
    bool CrateChosen() const override;
    void FinishDiscoveryDisplay() override;
    TKovaDevice &MeasurementDevice() override { return *Device; }
    Kova8Descriptor &MeasurementDescriptor() override { return Descriptor; }
    void AnnounceMeasurement() override;
    std::array<std::int32_t, kChannelCount> ShowMeasurementStarted() override;
    double MaxAcquisitionTimeSetting() const override { return MaxAcquisitionTime; }
    TChannelChoice ChannelChoice() const override;
    void ShowChannelValues(const std::array<double, kChannelCount> &values,
                           const std::array<std::int32_t, kChannelCount> &rangeAtStart) override;
    void ShowChannelLamps() override;
    void ShowMeasurementFinished() override;

    // ---- window tables and state (first values given by the constructor)
    std::array<TKova8AdcChannelFrame *, kChannelCount> ChannelPanels{};
    std::array<QString, kRangeCount> RangeCaptions;
    std::array<QString, kRangeCount> RangeShortNames;
    std::array<double, kRangeCount> UpperLimits{};
    std::array<double, kRangeCount> LowerLimits{};
    std::array<std::int32_t, kRangeCount> RangeCodes{};
    // Number format per range index, filled by the settings load.
    std::array<QString, kRangeCount> DisplayFormats;
    QString FallbackCaption;
    // Set when the application has a hint window whose font was set.
    bool HintWindow = false;
    // The pages a measurement job can be started for; job number = position.
    std::array<QWidget *, 1> MeasurementPages{};
    std::uint16_t JobNumber = 0;
    // The settings writers' file object; the discovery run keeps its own.
    std::unique_ptr<TIniFile> IniFile;

    bool Busy = true;
    std::uint8_t StartupState = 0;
    // The discovery thread sets its running flag from the worker.
    std::atomic<bool> InitThreadRunning = false;
    bool MainThreadRunning = false;
    bool MeasurementFinished = true;
    TMainThread *CurrentMainThread = nullptr;
    // What a discovery, a start, a stop, the Escape key or a close does now.
    TRunCoordinator Runs;
    // The request flags of the window's two messages, as views of the runs.
    bool InitRequestAllowed() const { return Runs.DiscoveryRequestAllowed(); }
    bool MainRequestAllowed() const { return Runs.MeasurementRequestAllowed(); }
    // A discovery thread exists (created, end callback not yet run).
    bool DiscoveryThreadAlive() const;
    // What the window tells the coordinator about this moment.
    TRunFacts RunFacts() const;
    // What the controls a save writes hold: nothing from the start-up
    // discovery's request, or the discovery command's clearing, until a
    // settings load; the settings (loaded, or what the user chose); or those
    // with the module list still showing the previous crate's modules (a
    // crate change until its run refills the list).
    enum class TControlsContent { NoSettings, Settings, SettingsModuleListStale };
    TControlsContent ControlsContent = TControlsContent::Settings;
    std::uint32_t WindowsVersionCode = 0;
    // Cleared while a thread message dialog is up.
    bool ShortCutHandlerAttached = true;
    // The discovery thread switches it off from the worker.
    std::atomic<bool> PopupMenuAutoPopup = true;

    // Application hint settings.
    int HintPause = 200;
    int HintHidePause = 1500;

    // ---- popup menu
    QMenu *PopupMenu = nullptr;
    QAction *RebootDeviceMenuItem = nullptr;
    QAction *BreakLine1 = nullptr;
    QAction *SaveDefaultSettings = nullptr;
    QAction *SaveCurrentSettings = nullptr;
    QAction *BreakLine2 = nullptr;
    QAction *AboutProgram = nullptr;
    QAction *BreakLine3 = nullptr;
    QAction *ApplicationExit = nullptr;

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void BuildPopupMenu();
    void FitWindow();
    void HideUnusedParts();
    // Keeps the client-aligned panels filling the window.
    void AlignClientPanels();
    // What must happen before the window goes, whatever the busy flag says:
    // no discovery run left, no measurement thread, no open module.
    void ShutDownDeviceWork();
    // Posts what was held for a thread to go: the discovery request, or the
    // close, asked again.
    void CarryOutHeld(TRunAction action);
    void PostDiscoveryRequest(TDiscoveryArgs args);
    // The end of a stop, once the measurement thread has ended.
    void EndStop();

    std::unique_ptr<TKovaDevice> ownedDevice_;
    bool shown_ = false;
    // The close under way is the exit command's.
    bool exitCommand_ = false;
    // The running discovery thread, only to know that it has not yet ended.
    QPointer<QObject> discoveryThread_;
    int lastPageIndex_ = 0;
};
