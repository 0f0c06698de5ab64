// Construction and lifecycle of the main window.

#include "forms/mainform.h"

#include "forms/windowfit.h"
#include "platform/colors.h"
#include "platform/decimal.h"
#include "platform/screen.h"
#include "platform/windowsversion.h"
#include "settings/settingskeys.h"
#include "threads/mainthread.h"
#include "threads/workerthread.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QProxyStyle>
#include <QScreen>
#include <QToolTip>
#include <QWindow>

namespace {

// Hint timing lives in the style on Qt; this keeps the window's pause.
class HintTimingStyle final : public QProxyStyle {
public:
    explicit HintTimingStyle(int wakeUpDelay) : wakeUpDelay_(wakeUpDelay) {}
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override {
        if (hint == SH_ToolTip_WakeUpDelay)
            return wakeUpDelay_;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

private:
    int wakeUpDelay_;
};

constexpr int kVkEscape = 27;
constexpr int kHintHideTime = 2000;
constexpr std::uint32_t kHintColor = 0xA4FFFF;

// Where a hint's top-left corner goes relative to the cursor: below it, as
// Qt puts its tips.
constexpr QPoint kHintOffset(2, 16);

// The size Qt's tip label gives itself for a text: a label in the tip font
// with the tip's margin, indent and wrapping rule, one pixel wider.
QSize HintWindowSize(const QString &text) {
    QLabel label(nullptr, Qt::ToolTip);
    label.setFont(QToolTip::font());
    label.ensurePolished();
    label.setMargin(1 +
                    label.style()->pixelMetric(QStyle::PM_ToolTipLabelFrameWidth, nullptr, &label));
    label.setFrameStyle(QFrame::NoFrame);
    label.setAlignment(Qt::AlignLeft);
    label.setIndent(1);
    label.setWordWrap(Qt::mightBeRichText(text));
    label.setText(text);
    QSize size = label.sizeHint() + QSize(1, 0);
    const QFontMetrics metrics(label.font());
    if (metrics.descent() == 2 && metrics.ascent() >= 11)
        size.rheight() += 1;
    return size;
}

// The tip window Qt shows, while it shows one.
QWidget *ShownHintWindow() {
    for (QWidget *window : QApplication::topLevelWidgets())
        if (window->isVisible() && window->objectName() == QLatin1String("qtooltip_label"))
            return window;
    return nullptr;
}

QString SettingsFilePath() {
    return settings::SettingsFilePath();
}

} // namespace

// Q_INIT_RESOURCE declares its function at namespace scope, so this stays outside.
static void InitResources() {
    Q_INIT_RESOURCE(kova);
}

TMainForm::TMainForm(QWidget *owner, TKovaDevice *device) : QWidget(owner) {
    Device = device;
    if (!Device) {
        ownedDevice_ = std::make_unique<TKovaApiDevice>();
        Device = ownedDevice_.get();
    }
    // The hint pause lives in the style; installed before any control is
    // made, so that no control keeps a palette from before the change.
    if (qobject_cast<QApplication *>(QCoreApplication::instance()) &&
        !dynamic_cast<HintTimingStyle *>(QApplication::style()))
        QApplication::setStyle(new HintTimingStyle(HintPause));

    // The controls from the form resource, each bound to its handler.
    setupUi(this);
    // The layout gives these font sizes in pixels.
    platform::SetFontPixelSize(this, 20);
    platform::SetFontPixelSize(StartMultimeterLMDSpeedButton, 27);
    BuildPopupMenu();
    BindDeviceStripHandlers();
    BindMultimeterHandlers();
    BindSettingsHandlers();
    BindCoefsHandlers();
    FormCreate();

    // The tables of texts start empty; the range table below fills them.
    for (auto &text : RangeCaptions)
        text.clear();
    for (auto &text : RangeShortNames)
        text.clear();
    FallbackCaption.clear();
    for (auto &text : DisplayFormats)
        text.clear();

    // Hints in the colour of this program's hint window, black on pale yellow.
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance())) {
        QPalette tipPalette = QToolTip::palette();
        tipPalette.setColor(QPalette::ToolTipBase, platform::ColorFromWin(kHintColor));
        tipPalette.setColor(QPalette::ToolTipText, Qt::black);
        QToolTip::setPalette(tipPalette);

        // The Escape key, activation and hints are the application's events,
        // not the window's: one filter on the application sees them all.
        app->installEventFilter(this);
        connect(app, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) {
                    if (state == Qt::ApplicationActive)
                        ApplicationActivate();
                    else
                        ApplicationDeactivate();
                });
    }

    // The icon the window system shows for the application and the window.
    InitResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/APPL_ICON")));
    setWindowIcon(QApplication::windowIcon());

    // The hint window: every widget application has one, drawn in the
    // tooltip font.
    HintWindow = qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr;
    if (HintWindow) {
        QFont hintFont(QStringLiteral("Courier New"));
        hintFont.setPointSize(12);
        hintFont.setBold(true);
        QToolTip::setFont(hintFont);
    }

    // The caption shown when the program's version cannot be read, and the
    // lamps' hints until a discovery tells the status.
    FallbackCaption = QStringLiteral("KOVA8_duvu - ?.?.?");
    ModuleStatusLed->setToolTip(QStringLiteral("Статус модуля -> ???"));
    GeneratorStatusLed->setToolTip(QStringLiteral("Статус генератора -> ???"));
    VoltmeterStatusLed->setToolTip(QStringLiteral("Статус мультиметра -> ???"));

    // Numbers are written and read with '.', whatever the user's locale.
    platform::SetDecimalSeparator('.');

    // The state fields; the busy flag stays set until construction is over,
    // so the change events the next steps raise reach no handler.
    MeasurementPages = {MultimeterLMDTabSheet};
    SelectedCrateIndex = kNoCrateSelected;
    IniFile = nullptr;
    StartupState = 0;
    InitThreadRunning = false;
    MainThreadRunning = false;
    MeasurementFinished = true;
    Busy = true;

    // The hidden acquisition-time display, and both reference-voltage lists.
    AcquisitionTimeLMDLabel->setText(QStringLiteral("-----"));
    for (QComboBox *list : {ReferenceVoltageLMDComboBox, RefVoltageForClbCoeffsLMDComboBox}) {
        list->clear();
        for (int i = 0; i < kReferenceVoltageCount; ++i)
            list->addItem(ReferenceVoltageItem(i));
        list->setMaxVisibleItems(kReferenceVoltageCount);
    }

    // The range table (captions, short names, limits, module codes) and the
    // common range list built from it.
    for (int i = 0; i < kRangeCount; ++i) {
        RangeCaptions[i] = RangeCaption(i);
        RangeShortNames[i] = RangeShortName(i);
    }
    CommonInputRangeLMDComboBox->clear();
    for (int i = 0; i < kRangeCount; ++i)
        CommonInputRangeLMDComboBox->addItem(RangeListItem(RangeCaptions[i]));
    CommonInputRangeLMDComboBox->setMaxVisibleItems(kRangeCount);
    for (int i = 0; i < kRangeCount; ++i) {
        UpperLimits[i] = RangeUpperLimit(i);
        LowerLimits[i] = RangeLowerLimit(i);
        RangeCodes[i] = ModuleRangeCode(i);
    }

    // Nothing is chosen until the settings load chooses it.
    AllChannelsLMDCheckBox->setCheckState(Qt::Unchecked);
    CommonInputRangeLMDComboBox->setCurrentIndex(-1);
    ReferenceVoltageLMDComboBox->setCurrentIndex(-1);

    // The eight channel panels, a gap-free column centred in their group,
    // disabled until a module is open.
    for (int j = 0; j < kChannelCount; ++j) {
        auto *panel =
            new TKova8AdcChannelFrame(AdcIndividualParsLMDGroupBox, kRangeCount,
                                      RangeCaptions.data(), static_cast<std::uint16_t>(j));
        ChannelPanels[j] = panel;
        panel->setObjectName(QStringLiteral("Kova8AdcChannel%1Frame").arg(j));
        const QRect inner = panel->Kova8AdcChannelLMDSimplePanel->geometry();
        panel->resize(inner.left() + inner.width(), inner.top() + inner.height());
        panel->move(ChannelPanelPosition(AdcIndividualParsLMDGroupBox->size(), panel->size(), j,
                                         kChannelCount));
        connect(panel->ChannelNumberLMDCheckBox, &QCheckBox::stateChanged, this,
                [this, j] { EnaChannelLMDCheckBoxChange(j); });
        connect(panel->InputRangeLMDComboBox, &QComboBox::currentIndexChanged, this,
                [this, j] { ChannelInputRangeChange(j); });
        panel->DisablePanel();
        ResetChannelPanel(j);
        panel->setVisible(true);
    }

    // The multimeter page in front, the window fitted to the monitor's
    // work area, and the parts this program never uses hidden.
    MainLMDPageControl->setCurrentWidget(MultimeterLMDTabSheet);
    FitWindow();
    HideUnusedParts();

    // Construction is over: handlers may run, the first show may come.
    Busy = false;
    StartupState = 1;

    // Platforms from version code 9 on trace no captions; switched off there.
    WindowsVersionCode = platform::GetWindowsVersionCode();
    if (WindowsVersionCode >= 9)
        DisableCaptionTracing(this);
}

TMainForm::~TMainForm() {
    if (auto *app = QCoreApplication::instance())
        app->removeEventFilter(this);
    ShutDownDeviceWork();
    FormDestroy();
}

void TMainForm::BuildPopupMenu() {
    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
    auto item = [this](QAction *&action, const char *name, const QString &caption,
                       const QKeySequence &shortcut) {
        action = PopupMenu->addAction(caption);
        action->setObjectName(QString::fromLatin1(name));
        action->setShortcut(shortcut);
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action); // the shortcuts work without the menu open
    };
    auto separator = [this](QAction *&action, const char *name) {
        action = PopupMenu->addSeparator();
        action->setObjectName(QString::fromLatin1(name));
    };
    item(RebootDeviceMenuItem, "RebootDeviceMenuItem", QStringLiteral("Перезагрузка Изделия"),
         QKeySequence(Qt::CTRL | Qt::Key_R));
    PopupMenu->setDefaultAction(RebootDeviceMenuItem);
    separator(BreakLine1, "BreakLine1");
    item(SaveDefaultSettings, "SaveDefaultSettings", QStringLiteral("Сохранение штатных настроек"),
         QKeySequence(Qt::CTRL | Qt::Key_D));
    item(SaveCurrentSettings, "SaveCurrentSettings", QStringLiteral("Сохранение текущих настроек"),
         QKeySequence(Qt::CTRL | Qt::Key_S));
    separator(BreakLine2, "BreakLine2");
    item(AboutProgram, "AboutProgram", QStringLiteral("О программе ..."),
         QKeySequence(Qt::CTRL | Qt::Key_A));
    separator(BreakLine3, "BreakLine3");
    item(ApplicationExit, "ApplicationExit", QStringLiteral("Выход"),
         QKeySequence(Qt::CTRL | Qt::Key_Q));
    ApplicationExit->setToolTip(QStringLiteral("Спокойный выход из программы"));
    ApplicationExit->setStatusTip(ApplicationExit->toolTip());

    connect(SaveDefaultSettings, &QAction::triggered, this, [this] { SaveDefaultSettingsClick(); });
    connect(SaveCurrentSettings, &QAction::triggered, this, [this] { SaveCurrentSettingsClick(); });
    connect(ApplicationExit, &QAction::triggered, this, [this] { ApplicationExitClick(); });

    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        if (PopupMenuAutoPopup)
            PopupMenu->popup(mapToGlobal(pos));
    });
}

void TMainForm::FitWindow() {
    WindowFitInput in;
    in.designClient = minimumSize();
    in.selectedPanelWidth = SelectedModuleLMDSimplePanel->width();
    in.bevelLeft = Bevel3->x();
    in.equipmentHeight = EquipmentLMDSimplePanel->height();
    in.workArea = platform::WorkArea(this);
    in.captionHeight = platform::CaptionHeight();
    in.dialogFrameWidth = platform::DialogFrameWidth();
    in.dialogFrameHeight = platform::DialogFrameHeight();
    const WindowFit fit = FitMainWindow(in);

    // No maximise button, fixed border.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);

    SelectedModuleLMDSimplePanel->resize(SelectedModuleLMDSimplePanel->width() - fit.shift,
                                         SelectedModuleLMDSimplePanel->height());
    StartMultimeterLMDSimplePanel->move(StartMultimeterLMDSimplePanel->pos() -
                                        QPoint(fit.shift, 0));
    SaveIniSettingLMDGroupBox->move(SaveIniSettingLMDGroupBox->pos() - QPoint(fit.shift, 0));

    setMinimumSize(fit.client);
    setFixedSize(fit.client);
    AlignClientPanels();

    MultimeterLMDSimplePanel->resize(MultimeterLMDSimplePanel->width(),
                                     MultimeterLMDSimplePanel->height() -
                                         EquipmentLMDSimplePanel->height());

    // Opens at the screen centre.
    const QSize screen = platform::ScreenSize();
    move((screen.width() - fit.outer.width()) / 2, (screen.height() - fit.outer.height()) / 2);
}

void TMainForm::AlignClientPanels() {
    ModuleDetectionLMDGroupBox->setGeometry(0, 0, width(), ModuleDetectionLMDGroupBox->height());
    const int top = ModuleDetectionLMDGroupBox->height();
    MainLMDSimplePanel->setGeometry(0, top, width(), std::max(0, height() - top));
    MainLMDPageControl->setGeometry(0, 0, MainLMDSimplePanel->width(),
                                    MainLMDSimplePanel->height());
}

void TMainForm::HideUnusedParts() {
    Bevel3->setVisible(false);
    GeneratorStatusLed->setVisible(false);
    VoltmeterStatusLed->setVisible(false);
    CompensationLMDSpeedButton->setVisible(false);
    CommonParsLMDSimplePanel->resize(CommonParsLMDSimplePanel->width() -
                                         (CompensationLMDSpeedButton->width() + 7),
                                     CommonParsLMDSimplePanel->height());

    AcquisitionTimeLMDSimplePanel->setVisible(false);
    const int halfTimePanel = AcquisitionTimeLMDSimplePanel->width() / 2;
    ChannelCommonParsLMDSimplePanel->move(ChannelCommonParsLMDSimplePanel->pos() +
                                          QPoint(halfTimePanel, 0));
    CommonParsLMDSimplePanel->move(CommonParsLMDSimplePanel->pos() + QPoint(halfTimePanel, 0));

    EquipmentLMDSimplePanel->setVisible(false);
    GeneratorLMDGroupBox->setVisible(false);
    VoltmeterLMDGroupBox->setVisible(false);

    MainLMDPageControl->setTabVisible(MainLMDPageControl->indexOf(CorrectionFactorsLMDTabSheet),
                                      false);
    MainLMDPageControl->setTabVisible(MainLMDPageControl->indexOf(VerificationLMDTabSheet), false);
}

void TMainForm::ResetChannelPanel(int channelIndex) {
    TKova8AdcChannelFrame *panel = ChannelPanels.at(static_cast<std::size_t>(channelIndex));
    if (!panel)
        return;
    panel->ChannelNumberLMDCheckBox->setCheckState(Qt::Unchecked);
    panel->InputRangeLMDComboBox->setCurrentIndex(-1);
    panel->SetValueFontColor(platform::ColorFromWin(platform::clLime));
    panel->ValueLMDEdit->setText(QStringLiteral("--------"));
    panel->SetLampState(TKova8AdcChannelFrame::LampState::Off);
}

void TMainForm::DisableCaptionTracing(QWidget *container) {
    // Qt's group boxes, buttons and check boxes draw no traced caption, so
    // there is no width to switch off; the walk marks them for the record.
    for (QObject *child : container->children()) {
        auto *w = qobject_cast<QWidget *>(child);
        if (!w)
            continue;
        if (!w->children().isEmpty())
            DisableCaptionTracing(w);
        if (qobject_cast<QGroupBox *>(w) || qobject_cast<QAbstractButton *>(w))
            w->setProperty("captionTracingWidth", 0);
    }
}

// ---- the window's own events

void TMainForm::FormCreate() {
    platform::SetDecimalSeparator('.');
}

void TMainForm::FormActivate() {
    platform::SetDecimalSeparator('.');
}

void TMainForm::FormShow() {
    if (Busy)
        return;
    const TBusyScope busy(Busy);
    if (StartupState == 1)
        StartupState = 2;
}

void TMainForm::FormResize() {
    if (Busy)
        return;
    const TBusyScope busy(Busy);
    if (StartupState == 2) {
        StartupState = 3;
        // The controls hold no settings until the run loads them.
        ControlsContent = TControlsContent::NoSettings;
        RequestDiscovery(kFullDiscovery, true);
    }
}

void TMainForm::FormClose() {
    // A close while a handler held the busy flag skips the saving, but never
    // leaves a thread or an open module behind the window.
    if (!Runs.CloseSaves()) {
        ShutDownDeviceWork();
    } else {
        const TBusyScope busy(Busy);
        // Only controls that hold settings are saved: from the start-up
        // discovery's request or the discovery command's clearing until a
        // load, and while the module list still shows another crate's
        // modules, the file keeps its own.
        if (AutoSaveSettingsLMDCheckBox->isChecked() &&
            ControlsContent == TControlsContent::Settings)
            SaveIniFile(SettingsFilePath());
        IniFile = nullptr; // the settings writers create and release their own objects
        ShutDownDeviceWork();
    }
    Runs.ClosingDone();
}

void TMainForm::FormDestroy() {}

void TMainForm::ApplicationExitClick() {
    if (Runs.Ask(TRunRequest::ExitCommand, RunFacts()) == TRunAction::ClearBusy)
        Busy = false;
    // The exit command's close saves even when it has to wait for a stop.
    exitCommand_ = true;
    close();
    exitCommand_ = false;
}

void TMainForm::ShutDownDeviceWork() {
    Runs.BeginShutDown();
    WaitForDiscoveryEnd();
    if (TMainThread *thread = CurrentMainThread) {
        thread->Terminate();
        // A thread whose step runs beneath cannot be waited for here; it ends
        // as soon as that step returns, and its end callback ends the stop.
        if (!thread->InSynchronizedStep()) {
            WaitPumpingEvents(
                [this, thread] { return CurrentMainThread != thread || thread->Finished(); });
            WaitPumpingEvents([this] { return !MainThreadRunning; });
            if (CurrentMainThread == thread)
                EndStop();
        }
    }
    CloseModule();
}

void TMainForm::WaitForDiscoveryEnd() {
    WaitPumpingEvents([this] { return !InitThreadRunning && !DiscoveryThreadAlive(); });
}

// ---- application-wide handlers

void TMainForm::ApplicationShortCut(int key, bool &handled) {
    if (key != kVkEscape)
        return;
    switch (Runs.Ask(TRunRequest::Escape, RunFacts())) {
    case TRunAction::Swallow:
        handled = true;
        break;
    case TRunAction::ClearBusy:
        Busy = false;
        handled = true;
        break;
    case TRunAction::Stop:
        // The key leaves the busy flag alone: a close that comes while this
        // stop waits is the user's own and saves as any close does.
        StopThread();
        break;
    default:
        break;
    }
}

void TMainForm::ApplicationActivate() {
    for (TKova8AdcChannelFrame *panel : ChannelPanels) {
        if (!panel)
            continue;
        panel->ApplicationActive = true;
        panel->ValueFocusFollowsPointer = true;
    }
}

void TMainForm::ApplicationDeactivate() {
    for (TKova8AdcChannelFrame *panel : ChannelPanels) {
        if (!panel)
            continue;
        panel->ApplicationActive = false;
        panel->ValueFocusFollowsPointer = false;
    }
}

void TMainForm::ApplicationShowHint(const QString &hintText, QPoint &hintPos, int &hideTimeout) {
    if (HintWindow)
        hintPos = PlaceHint(hintPos, HintWindowSize(hintText), platform::WorkArea(this));
    hideTimeout = kHintHideTime;
}

bool TMainForm::eventFilter(QObject *watched, QEvent *event) {
    switch (event->type()) {
    case QEvent::KeyPress:
        // The window system hands a key to the window first, then the window
        // to its focus widget: taking it at the window sees every key once,
        // before any control does. Keys aimed at another window (a message
        // box, a dialog) belong to that window.
        if (ShortCutHandlerAttached && watched->isWindowType() && watched == windowHandle()) {
            auto *key = static_cast<QKeyEvent *>(event);
            bool handled = false;
            if (key->key() == Qt::Key_Escape)
                ApplicationShortCut(kVkEscape, handled);
            if (handled)
                return true;
        }
        break;
    case QEvent::ToolTip:
        if (auto *widget = qobject_cast<QWidget *>(watched); widget && widget->window() == this) {
            const QString text = widget->toolTip();
            if (text.isEmpty())
                break;
            auto *help = static_cast<QHelpEvent *>(event);
            QPoint pos = help->globalPos() + kHintOffset;
            int hideTimeout = HintHidePause;
            ApplicationShowHint(text, pos, hideTimeout);
            QToolTip::showText(help->globalPos(), text, widget, QRect(), hideTimeout);
            // Qt adds its own offset and may flip the tip above the cursor: the
            // placement is about where the hint window ends up, so it is put
            // exactly where the handler placed it.
            if (HintWindow) {
                if (QWidget *tip = ShownHintWindow())
                    tip->move(pos);
            }
            return true;
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void TMainForm::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    Runs.Shown(); // shown again: the next close runs the closing steps again
    FormShow();
    if (!shown_) {
        shown_ = true;
        // A Windows window is sized once more when first shown; Qt sends that
        // resize before the show, so the first one after it is queued here.
        QMetaObject::invokeMethod(
            this, [this] { FormResize(); }, Qt::QueuedConnection);
    }
}

void TMainForm::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    AlignClientPanels();
    FormResize();
}

void TMainForm::closeEvent(QCloseEvent *event) {
    TRunFacts facts = RunFacts();
    facts.ExitCommand = exitCommand_;
    switch (Runs.Ask(TRunRequest::Close, facts)) {
    case TRunAction::CloseNow:
        FormClose();
        event->accept();
        return;
    case TRunAction::CloseOnly:
        event->accept();
        return;
    case TRunAction::StopThenHold:
        // The close waits beneath the measurement thread's own step: the
        // thread is told to stop, and the close comes again once it has gone.
        StopThread();
        event->ignore();
        return;
    default:
        // Held until the thread has gone, or the closing sequence under way
        // closes the window.
        event->ignore();
        return;
    }
}

void TMainForm::changeEvent(QEvent *event) {
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        FormActivate();
    QWidget::changeEvent(event);
}

void TMainForm::CloseModule() {
    if (Device->KOVA8_IsOpened(&Descriptor) == 0)
        Device->KOVA8_Close(&Descriptor);
}
