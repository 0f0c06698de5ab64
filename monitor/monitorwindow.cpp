/*
 * The monitor's main window. It keeps the setup being edited, runs a TLiveFeed and a TMonitorRun
 * built from it, and shows readouts, a chart, the channel table and the alarm list. ApplySetup is
 * the one path for setup changes. With restart it replaces feed, run and readouts; otherwise it
 * updates the feed's names, scaling, tares and limits in place. A 33 ms timer redraws the chart
 * and, on every third tick, the readouts, alarms and recording state, which may rotate or stop the
 * files. Device work runs on other threads, and Busy and LeftRunning decide whether closing must
 * end the process by _exit.
 */
#include "monitor/monitorwindow.h"

#include "acquisition/firmware.h"
#include "acquisition/modulefinder.h"
#include "monitor/channeldialog.h"
#include "monitor/chartpanel.h"
#include "setup/setupfile.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <sys/statvfs.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace monitor {

namespace {

// Recording stops, files whole, when the disk has less than this left.
constexpr std::uint64_t kMinFreeBytes = std::uint64_t{256} << 20;

// Converts a std::string as UTF-8, with its length given explicitly.
QString Utf8(const std::string &s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Fewer decimals as the magnitude grows. 1.23456 shows as 1.2346, 12.3456 as 12.346, 123.456 as
// 123.46 and 1234.56 as 1234.6. NaN and infinities show a dash.
QString ValueText(double v) {
    if (!std::isfinite(v))
        return QStringLiteral("—");
    const double a = std::fabs(v);
    const int decimals = a >= 1000 ? 1 : a >= 100 ? 2 : a >= 10 ? 3 : 4;
    return QString::number(v, 'f', decimals);
}

// Binary units: 3145728 bytes shows as 3.0 MiB and 2048 as 2 KiB. Anything under 1 MiB is shown in
// whole KiB.
QString SizeText(qint64 bytes) {
    if (bytes >= (qint64{1} << 30))
        return QString::number(static_cast<double>(bytes) / (1 << 30), 'f', 2) + " GiB";
    if (bytes >= (1 << 20))
        return QString::number(static_cast<double>(bytes) / (1 << 20), 'f', 1) + " MiB";
    return QString::number(static_cast<double>(bytes) / 1024.0, 'f', 0) + " KiB";
}

// Truncated to whole seconds, so 3725.9 s shows as 01:02:05. Hours keep counting past 99 instead
// of wrapping.
QString DurationText(double seconds) {
    const auto s = static_cast<qint64>(seconds);
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600, 2, 10, QChar('0'))
        .arg((s / 60) % 60, 2, 10, QChar('0'))
        .arg(s % 60, 2, 10, QChar('0'));
}

// Space free to an unprivileged user: available blocks times fragment size. When statvfs fails,
// the result is the largest value, so the free-space check in RefreshRecording never stops a
// recording on that account.
std::uint64_t FreeBytes(const QString &folder) {
    struct statvfs fs {};
    if (::statvfs(QFile::encodeName(folder).constData(), &fs) != 0)
        return UINT64_MAX;
    return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

// Each call opens the same per-user file. Changes reach the disk when the object is synced or
// destroyed.
QSettings UserSettings() {
    // $XDG_CONFIG_HOME/kova8-monitor/kova8-monitor.conf
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, "kova8-monitor",
                     "kova8-monitor");
}

} // namespace

// The setup comes from --setup, else from the last one used. When neither opens, an empty setup is
// applied with restart, so Feed and Run exist even with no module.
TMonitorWindow::TMonitorWindow(TKovaDevice &device, const TMonitorOptions &options, QWidget *parent)
    : QMainWindow(parent), Device(device), Options(options) {
    setObjectName("kova8-monitor");
    BuildUi();
    BuildMenus();
    QSettings settings = UserSettings();
    restoreGeometry(settings.value("geometry").toByteArray());
    QString path = Options.SetupPath;
    if (path.isEmpty())
        path = settings.value("lastSetup").toString();
    if (path.isEmpty() || !QFileInfo::exists(path) || !OpenSetup(path))
        ApplySetup(setup::TSetup{}, true);
    Timer = new QTimer(this);
    connect(Timer, &QTimer::timeout, this, [this] { Refresh(); });
    // About 30 redraws a second; Refresh does the slower work on every third tick.
    Timer->start(33);
}

TMonitorWindow::~TMonitorWindow() {
    // Any run still active is given 0.8 s to stop before the window's members are destroyed.
    if (Run && !Run->Stop(std::chrono::steady_clock::now() + std::chrono::milliseconds(800)))
        LeftRunning = true;
    if (LeftRunning || *Busy > 0) {
        // A library call still holds the device: no destructor may run under it.
        std::fflush(nullptr);
        ::_exit(0);
    }
    // Busy is 0 here, so every ending thread has finished its stop and each join waits at most for
    // that thread to return.
    for (std::thread &t : Ending)
        t.join();
}

void TMonitorWindow::BuildUi() {
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);

    auto *bar = new QHBoxLayout;
    RecordButton = new QPushButton(tr("&Record"), central);
    // Checkable, so its pressed state shows whether a recording runs; ToggleRecording and
    // StopRecording set it to the outcome.
    RecordButton->setCheckable(true);
    RecordButton->setAccessibleName(tr("Record"));
    RecordButton->setToolTip(tr("Record every sample (HDF5) and the blocks (CSV)"));
    TareAllButton = new QPushButton(tr("&Tare all"), central);
    TareAllButton->setAccessibleName(tr("Tare all"));
    ResetButton = new QPushButton(tr("Reset m&in/max"), central);
    ResetButton->setAccessibleName(tr("Reset min/max"));
    RecordLabel = new QLabel(tr("Not recording"), central);
    RecordLabel->setAccessibleName(tr("Recording"));
    RecordLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *everyLabel = new QLabel(tr("New files every"), central);
    EveryMinutes = new QSpinBox(central);
    // 0 shows as "never" and turns time-based rotation off; the most is one day.
    EveryMinutes->setRange(0, 24 * 60);
    EveryMinutes->setSpecialValueText(tr("never"));
    EveryMinutes->setSuffix(tr(" min"));
    EveryMinutes->setAccessibleName(tr("New files every so many minutes"));
    everyLabel->setBuddy(EveryMinutes);
    auto *orLabel = new QLabel(tr("or"), central);
    EveryMegabytes = new QSpinBox(central);
    // 0 shows as "any size" and turns size-based rotation off. Sizes are decimal megabytes, as
    // RefreshRecording counts them.
    EveryMegabytes->setRange(0, 1000000);
    EveryMegabytes->setSpecialValueText(tr("any size"));
    EveryMegabytes->setSuffix(tr(" MB"));
    EveryMegabytes->setAccessibleName(tr("New files every so many megabytes"));
    bar->addWidget(RecordButton);
    bar->addWidget(everyLabel);
    bar->addWidget(EveryMinutes);
    bar->addWidget(orLabel);
    bar->addWidget(EveryMegabytes);
    bar->addWidget(TareAllButton);
    bar->addWidget(ResetButton);
    bar->addWidget(RecordLabel, 1);
    layout->addLayout(bar);
    connect(RecordButton, &QPushButton::clicked, this, [this] { ToggleRecording(); });
    connect(TareAllButton, &QPushButton::clicked, this, [this] { TareAll(); });
    connect(ResetButton, &QPushButton::clicked, this, [this] {
        if (Feed)
            Feed->ResetPeaks();
    });

    auto *splitter = new QSplitter(Qt::Vertical, central);
    auto *scroll = new QScrollArea(splitter);
    scroll->setWidgetResizable(true);
    ReadoutArea = new QWidget(scroll);
    ReadoutGrid = new QGridLayout(ReadoutArea);
    scroll->setWidget(ReadoutArea);
    scroll->setAccessibleName(tr("Readouts"));
    Chart = new TChartPanel(splitter);
    auto *tabs = new QTabWidget(splitter);
    tabs->setAccessibleName(tr("Channels and alarms"));
    // Columns by index: 0 module (holding the row's module and channel index), 1 enabled box, 2
    // name, 3 range, 4 unit, 5 scaling, 6 tare, 7 edit button. TableEdited depends on columns 1, 2
    // and 4.
    Table = new QTableWidget(0, 8, tabs);
    Table->setHorizontalHeaderLabels({tr("Module"), tr("Channel"), tr("Name"), tr("Range"),
                                      tr("Unit"), tr("Scaling"), tr("Tare, mV"),
                                      tr("Scaling and limits")});
    Table->setAccessibleName(tr("Channels"));
    // Refresh appends one row per limit change; nothing in the window removes rows.
    Alarms = new QTableWidget(0, 4, tabs);
    Alarms->setHorizontalHeaderLabels({tr("Time"), tr("Channel"), tr("Value"), tr("Kind")});
    Alarms->horizontalHeader()->setStretchLastSection(true);
    Alarms->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Alarms->setAccessibleName(tr("Alarm list"));
    tabs->addTab(Table, tr("&Channels"));
    tabs->addTab(Alarms, tr("Alarm&s"));
    splitter->addWidget(scroll);
    splitter->addWidget(Chart);
    splitter->addWidget(tabs);
    // Readouts whole, the chart as large as it gets, the tables below.
    scroll->setMinimumHeight(180);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setStretchFactor(2, 0);
    splitter->setSizes({200, 460, 170});
    layout->addWidget(splitter, 1);
    setCentralWidget(central);
    // RebuildTable sets Filling around its inserts, so they are not taken as user edits.
    connect(Table, &QTableWidget::cellChanged, this, &TMonitorWindow::TableEdited);
    resize(1200, 860);
}

void TMonitorWindow::BuildMenus() {
    QMenu *file = menuBar()->addMenu(tr("&File"));
    QAction *open = file->addAction(tr("&Open setup…"), this, [this] { OpenDialog(); });
    open->setShortcut(QKeySequence::Open);
    QAction *save = file->addAction(tr("&Save setup"), this, [this] { Save(); });
    save->setShortcut(QKeySequence::Save);
    QAction *saveAs = file->addAction(tr("Save setup &as…"), this, [this] { SaveAs(); });
    saveAs->setShortcut(QKeySequence::SaveAs);
    file->addSeparator();
    // Quit goes through close, so closeEvent stops the recording and the acquisition.
    QAction *quit = file->addAction(tr("&Quit"), this, [this] { close(); });
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    QMenu *modules = menuBar()->addMenu(tr("&Modules"));
    modules->addAction(tr("&Add module from the scan…"), this, [this] { ScanModules(); });
    modules->addAction(tr("&Remove module…"), this, [this] { RemoveModule(); });

    QMenu *measure = menuBar()->addMenu(tr("M&easure"));
    QAction *tare = measure->addAction(tr("&Tare all"), this, [this] { TareAll(); });
    tare->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    measure->addAction(tr("&Clear tares"), this, [this] { ClearTares(); });
    QAction *reset = measure->addAction(tr("&Reset min/max"), this, [this] {
        if (Feed)
            Feed->ResetPeaks();
    });
    reset->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    // The button is flipped first, as a click would do; ToggleRecording then sets it to the real
    // result.
    QAction *record = measure->addAction(tr("R&ecord / stop"), this, [this] {
        RecordButton->setChecked(!RecordButton->isChecked());
        ToggleRecording();
    });
    record->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
}

// On failure the reason goes to stderr and the status bar, where OpenDialog picks it up for its
// warning box. On success the path is stored absolute and moved to the front of the recent list.
// That list keeps at most 8 entries, without duplicates.
bool TMonitorWindow::OpenSetup(const QString &path) {
    setup::TSetupError error;
    const auto loaded = setup::LoadSetup(QFile::encodeName(path).toStdString(), error);
    if (!loaded) {
        const QString text =
            tr("Cannot open the setup %1: %2").arg(path, Utf8(setup::SetupErrorText(error)));
        std::fprintf(stderr, "kova8-monitor: %s\n", text.toLocal8Bit().constData());
        ShowMessage(text);
        return false;
    }
    CurrentPath = QFileInfo(path).absoluteFilePath();
    Modified = false;
    ApplySetup(*loaded, true);
    QSettings settings = UserSettings();
    settings.setValue("lastSetup", CurrentPath);
    QStringList recent = settings.value("recent").toStringList();
    recent.removeAll(CurrentPath);
    recent.prepend(CurrentPath);
    while (recent.size() > 8)
        recent.removeLast();
    settings.setValue("recent", recent);
    return true;
}

// A --server option overrides the server of every setup applied. With restart, the acquisition and
// readouts are rebuilt. Without it, the feed only takes new names, scalings, tares and limits,
// which holds only while the modules and their channels stay the same. The run always gets the new
// text for the JSON kept beside recordings.
void TMonitorWindow::ApplySetup(const setup::TSetup &s, bool restart) {
    CurrentSetup = s;
    if (!Options.Server.isEmpty())
        CurrentSetup.Server = Options.Server.toStdString();
    if (restart) {
        // The new feed must exist before the readouts are rebuilt, since the chart's traces are
        // handed that feed.
        RestartAcquisition();
        RebuildReadouts();
    } else if (Feed) {
        Feed->SetSetup(CurrentSetup);
        RenameReadouts();
    }
    if (Run)
        Run->SetSetupText(setup::SetupJson(CurrentSetup));
    RebuildTable();
    SetTitle();
}

void TMonitorWindow::RestartAcquisition() {
    if (Run) {
        // The recording ends without a status message before its run is given away.
        StopRecording(QString());
        // The old run ends on a thread of its own: stopping may take its 0.8 s.
        auto run = std::shared_ptr<TMonitorRun>(Run.release());
        // The feed travels with the run because the run's taps refer to it. The ending thread
        // destroys the run first, then the feed.
        auto feed = std::shared_ptr<TLiveFeed>(Feed.release());
        auto busy = Busy;
        // Counted in Busy until the stop finishes, so a close meanwhile ends the process by _exit
        // instead of destroying the device under the old streams.
        ++*busy;
        Ending.emplace_back([run, feed, busy]() mutable {
            const bool clean =
                run->Stop(std::chrono::steady_clock::now() + std::chrono::milliseconds(800));
            if (clean) {
                run.reset();
                feed.reset();
                --*busy;
            } else {
                // Left inside a library call: kept, and the process ends by _exit.
                new std::shared_ptr<TMonitorRun>(run);
                new std::shared_ptr<TLiveFeed>(feed);
            }
        });
    }
    // The chart lets go of the old feed before Feed points at a new one; RebuildReadouts gives the
    // chart its new traces.
    Chart->SetTraces(nullptr, {});
    Feed = std::make_unique<TLiveFeed>(CurrentSetup);
    // The feed is made first because the run holds a reference to it.
    Run = std::make_unique<TMonitorRun>(Device, CurrentSetup, *Feed, acquisition::FirmwarePath());
    Run->Start();
}

// Makes one readout per frame channel of every module, four to a row: the tenth readout (index 9)
// goes to row 2, column 1. The traces are listed in the same order, which RenameReadouts relies on
// when naming them.
void TMonitorWindow::RebuildReadouts() {
    // Deleting a box deletes its labels and button with it, as they are its children.
    for (TReadout &r : Readouts)
        delete r.Box;
    Readouts.clear();
    std::vector<TChartPanel::TTrace> traces;
    const int perRow = 4;
    for (std::size_t m = 0; m < CurrentSetup.Modules.size(); ++m) {
        const setup::TModule &module = CurrentSetup.Modules[m];
        const auto channels = FrameChannels(module);
        for (std::size_t col = 0; col < channels.size(); ++col) {
            const setup::TChannel &c = *channels[col];
            TReadout r;
            r.Module = m;
            r.Column = col;
            r.Channel = c.Channel;
            const QString name = ChannelName(c);
            auto *box = new QGroupBox(ReadoutArea);
            box->setAccessibleName(tr("Readout %1").arg(name));
            auto *grid = new QGridLayout(box);
            r.Box = box;
            r.Title = new QLabel(box);
            r.Value = new QLabel(QStringLiteral("—"), box);
            QFont big = r.Value->font();
            big.setPointSizeF(big.pointSizeF() * 2.6);
            big.setBold(true);
            r.Value->setFont(big);
            r.Value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            r.Value->setAccessibleName(tr("Value of %1").arg(name));
            r.Value->setAutoFillBackground(true);
            r.Value->setMinimumWidth(150);
            auto *unit = new QLabel(box);
            QFont unitFont = unit->font();
            unitFont.setPointSizeF(unitFont.pointSizeF() * 1.4);
            unit->setFont(unitFont);
            r.Unit = unit;
            r.Peak = new QLabel(box);
            r.Peak->setAccessibleName(tr("Min and max of %1").arg(name));
            r.State = new QLabel(box);
            r.State->setAccessibleName(tr("State of %1").arg(name));
            r.Tare = new QLabel(box);
            r.Tare->setAccessibleName(tr("Tare of %1").arg(name));
            r.TareButton = new QPushButton(tr("Tare"), box);
            r.TareButton->setAccessibleName(tr("Tare %1").arg(name));
            r.TareButton->setToolTip(tr("Tare: the mean of the last second becomes zero"));
            grid->addWidget(r.Title, 0, 0, 1, 3);
            grid->addWidget(r.Value, 1, 0, 1, 2);
            grid->addWidget(unit, 1, 2);
            grid->addWidget(r.Peak, 2, 0, 1, 3);
            grid->addWidget(r.State, 3, 0);
            grid->addWidget(r.Tare, 3, 1);
            grid->addWidget(r.TareButton, 3, 2);
            const int index = static_cast<int>(Readouts.size());
            ReadoutGrid->addWidget(box, index / perRow, index % perRow);
            // The lambda keeps the module index and frame column. Enabling or disabling a channel
            // therefore needs the rebuild that ApplySetup with restart does.
            connect(r.TareButton, &QPushButton::clicked, this,
                    [this, m, col] { TakeTare(m, col); });
            Readouts.push_back(r);
            traces.push_back({m, col, QString()});
        }
    }
    // Placeholder entry with a box but no Title or Value, so Refresh and RenameReadouts pass over
    // it. It is deleted with the others on the next rebuild.
    if (Readouts.empty()) {
        auto *none = new QLabel(tr("No module: open a setup (Ctrl+O) or add a module from the "
                                   "scan (Modules menu)."),
                                ReadoutArea);
        TReadout r;
        r.Box = none;
        ReadoutGrid->addWidget(none, 0, 0);
        Readouts.push_back(r);
    }
    Chart->SetTraces(Feed.get(), traces);
    RenameReadouts();
}

QString TMonitorWindow::ChannelName(const setup::TChannel &c) const {
    return c.Name.empty() ? tr("Channel %1").arg(c.Channel) : Utf8(c.Name);
}

// Names only the readouts that have a title and a module and column still in the setup. The list
// stays in trace order for the chart. Name and crate are HTML-escaped because the title is rich
// text.
void TMonitorWindow::RenameReadouts() {
    std::vector<QString> names;
    for (TReadout &r : Readouts) {
        if (!r.Title || r.Module >= CurrentSetup.Modules.size())
            continue;
        const setup::TModule &m = CurrentSetup.Modules[r.Module];
        const auto channels = FrameChannels(m);
        if (r.Column >= channels.size())
            continue;
        const setup::TChannel &c = *channels[r.Column];
        const QString name = ChannelName(c);
        const QString unit = Utf8(setup::ChannelUnit(c));
        r.Title->setText(QStringLiteral("<b>%1</b>  <small>%2:%3 ch%4</small>")
                             .arg(name.toHtmlEscaped(), Utf8(m.Crate).toHtmlEscaped())
                             .arg(m.Slot)
                             .arg(c.Channel));
        r.Unit->setText(unit);
        names.push_back(QStringLiteral("%1 (%2)").arg(name, unit));
    }
    Chart->RenameTraces(names);
}

// One row for every channel of the setup, enabled or not, unlike the readouts, which show only
// frame channels. The row's module and channel index are stored on column 0 for ChannelOfRow.
void TMonitorWindow::RebuildTable() {
    Filling = true;
    Table->setRowCount(0);
    for (std::size_t m = 0; m < CurrentSetup.Modules.size(); ++m) {
        const setup::TModule &module = CurrentSetup.Modules[m];
        for (std::size_t k = 0; k < module.Channels.size(); ++k) {
            const setup::TChannel &c = module.Channels[k];
            const int row = Table->rowCount();
            Table->insertRow(row);
            auto fixed = [](const QString &text) {
                auto *item = new QTableWidgetItem(text);
                item->setFlags(item->flags() & ~Qt::ItemIsEditable);
                return item;
            };
            auto *where = fixed(QStringLiteral("%1:%2").arg(Utf8(module.Crate)).arg(module.Slot));
            where->setData(Qt::UserRole, static_cast<int>(m));
            where->setData(Qt::UserRole + 1, static_cast<int>(k));
            Table->setItem(row, 0, where);
            auto *channel = new QTableWidgetItem(QString::number(c.Channel));
            channel->setFlags(channel->flags() | Qt::ItemIsUserCheckable);
            channel->setFlags(channel->flags() & ~Qt::ItemIsEditable);
            channel->setCheckState(c.Enabled ? Qt::Checked : Qt::Unchecked);
            Table->setItem(row, 1, channel);
            Table->setItem(row, 2, new QTableWidgetItem(Utf8(c.Name)));
            // Eight range codes, each item carrying its code as data. A change is applied with
            // restart, deferred out of the combo's own signal.
            auto *range = new QComboBox(Table);
            for (int code = 0; code < 8; ++code)
                range->addItem(Utf8(setup::RangeText(code)), code);
            range->setCurrentIndex(range->findData(c.RangeCode));
            range->setAccessibleName(tr("Range of channel %1").arg(c.Channel));
            Table->setCellWidget(row, 3, range);
            connect(range, &QComboBox::currentIndexChanged, this, [this, m, k, range] {
                CurrentSetup.Modules[m].Channels[k].RangeCode = range->currentData().toInt();
                Modified = true;
                // The table is filled anew: not inside its own combo's signal.
                QTimer::singleShot(0, this, [this] { ApplySetup(CurrentSetup, true); });
            });
            auto *unit = new QTableWidgetItem(Utf8(setup::ChannelUnit(c)));
            // Only a linear scaling takes a typed unit; other kinds get theirs from ChannelUnit.
            if (c.Scaling.Kind != TScaleKind::Linear)
                unit->setFlags(unit->flags() & ~Qt::ItemIsEditable);
            Table->setItem(row, 4, unit);
            auto *kind = new QComboBox(Table);
            for (const TScaleKind k2 :
                 {TScaleKind::None, TScaleKind::Linear, TScaleKind::Bridge, TScaleKind::Strain})
                kind->addItem(Utf8(std::string(ScaleKindName(k2))), static_cast<int>(k2));
            kind->setCurrentIndex(static_cast<int>(c.Scaling.Kind));
            kind->setAccessibleName(tr("Scaling of channel %1").arg(c.Channel));
            Table->setCellWidget(row, 5, kind);
            // A switch to linear keeps the current factor and offset. Any other kind drops the
            // linear points and the typed unit. Limits reset, and the change is applied in place
            // without restart.
            connect(kind, &QComboBox::currentIndexChanged, this, [this, m, k, kind] {
                setup::TChannel &ch = CurrentSetup.Modules[m].Channels[k];
                const auto chosen = static_cast<TScaleKind>(kind->currentData().toInt());
                if (chosen == TScaleKind::Linear)
                    setup::SetLinearFactor(ch, ch.Scaling.Factor, ch.Scaling.Offset);
                else
                    ch.LinearPoints.reset();
                ch.Scaling.Kind = chosen;
                if (chosen != TScaleKind::Linear)
                    ch.Unit.clear();
                // Limits in the old unit mean nothing in the new one.
                ch.Limits = TLimitSettings{};
                Modified = true;
                QTimer::singleShot(0, this, [this] { ApplySetup(CurrentSetup, false); });
            });
            // Read-only here; the tare changes through the tare actions.
            Table->setItem(row, 6, fixed(QString::number(c.TareMv, 'f', 4)));
            auto *edit = new QPushButton(tr("Edit…"), Table);
            edit->setAccessibleName(tr("Edit scaling and limits of channel %1").arg(c.Channel));
            Table->setCellWidget(row, 7, edit);
            connect(edit, &QPushButton::clicked, this, [this, m, k] {
                // The table is filled anew afterwards: not inside its own button's signal.
                QTimer::singleShot(0, this, [this, m, k] { EditChannel(m, k); });
            });
        }
    }
    Table->resizeColumnsToContents();
    Filling = false;
}

// The dialog gets a callback for the channel's current tare mean, looked up by channel number in
// the frame order at the moment of the call. A channel not in the frame, or no feed, gives
// nullopt. An accepted result replaces the whole setup in place, without restart.
void TMonitorWindow::EditChannel(std::size_t module, std::size_t index) {
    if (module >= CurrentSetup.Modules.size() ||
        index >= CurrentSetup.Modules[module].Channels.size())
        return;
    const int number = CurrentSetup.Modules[module].Channels[index].Channel;
    auto live = [this, module, number]() -> std::optional<double> {
        if (!Feed || module >= CurrentSetup.Modules.size())
            return std::nullopt;
        const auto channels = FrameChannels(CurrentSetup.Modules[module]);
        for (std::size_t col = 0; col < channels.size(); ++col)
            if (channels[col]->Channel == number)
                return Feed->TareMean(module, col);
        return std::nullopt;
    };
    TChannelDialog dialog(CurrentSetup, module, index, live, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    Modified = true;
    ApplySetup(dialog.Result(), false);
}

// The indices from column 0 are checked against the current setup, so a stale row yields null
// instead of another channel.
setup::TChannel *TMonitorWindow::ChannelOfRow(int row, std::size_t *module) {
    const QTableWidgetItem *where = Table->item(row, 0);
    if (!where)
        return nullptr;
    const auto m = static_cast<std::size_t>(where->data(Qt::UserRole).toInt());
    const auto k = static_cast<std::size_t>(where->data(Qt::UserRole + 1).toInt());
    if (m >= CurrentSetup.Modules.size() || k >= CurrentSetup.Modules[m].Channels.size())
        return nullptr;
    if (module)
        *module = m;
    return &CurrentSetup.Modules[m].Channels[k];
}

// The enabled box changes which channels are in the frame, so it applies with restart. A name or
// unit applies in place. Other columns are ignored here, since their widgets apply their own
// changes. Each apply is deferred so the table is not refilled inside its own signal.
void TMonitorWindow::TableEdited(int row, int column) {
    if (Filling)
        return;
    setup::TChannel *c = ChannelOfRow(row);
    if (!c)
        return;
    const QString text = Table->item(row, column)->text();
    if (column == 1) {
        c->Enabled = Table->item(row, column)->checkState() == Qt::Checked;
        Modified = true;
        QTimer::singleShot(0, this, [this] { ApplySetup(CurrentSetup, true); });
        return;
    }
    if (column == 2)
        c->Name = text.toStdString();
    else if (column == 4)
        c->Unit = text.toStdString();
    else
        return;
    Modified = true;
    QTimer::singleShot(0, this, [this] { ApplySetup(CurrentSetup, false); });
}

// The chart follows every 33 ms tick unless paused; the rest runs on every third tick, about ten
// times a second.
void TMonitorWindow::Refresh() {
    if (!Feed)
        return;
    if (!Chart->Paused())
        Chart->Redraw();
    if (++Tick % 3 != 0)
        return;
    for (TReadout &r : Readouts) {
        if (!r.Value)
            continue;
        const TModuleReading m = Feed->Reading(r.Module);
        const TChannelReading *c = r.Column < m.Channels.size() ? &m.Channels[r.Column] : nullptr;
        const bool running = m.State == acquisition::TStreamState::Running;
        // LookOf turns the module's state, the channel's clipping and the retry flag into one of
        // six looks.
        const TChannelLook look = LookOf(m.State, c && c->Clipping, m.Retrying);
        QString words;
        QString colour;
        switch (look) {
        case TChannelLook::Opening:
            words = tr("opening");
            colour = "#666666";
            break;
        case TChannelLook::Running:
            words = tr("running");
            colour = "#1a7f1a";
            break;
        case TChannelLook::Clipping:
            words = tr("clipping");
            colour = "#c05800";
            break;
        case TChannelLook::Reopening:
            words = tr("reopening");
            colour = "#b08800";
            break;
        case TChannelLook::Gone:
            words = tr("gone");
            colour = "#c00000";
            break;
        case TChannelLook::Missing:
            words = tr("missing, trying again");
            colour = "#c00000";
            break;
        }
        r.State->setText(
            QStringLiteral("<b><font color=\"%1\">● %2</font></b>").arg(colour, words));
        r.State->setAccessibleDescription(words);
        // A channel without a value yet, or a column past the module's channels, shows a dash.
        const QString value = c && c->HasValue ? ValueText(c->Value) : QStringLiteral("—");
        r.Value->setText(value);
        r.Value->setAccessibleDescription(value);
        QString background;
        // Limit colours only while running, and a red alarm wins over a yellow warning. In any
        // other state the value is greyed out.
        if (c && running && IsAlarm(c->Limit))
            background = "#ff8080";
        else if (c && running && IsWarning(c->Limit))
            background = "#ffd060";
        const QString style = background.isEmpty()
                                  ? QString(running ? "" : "color: #888888;")
                                  : QStringLiteral("background: %1;").arg(background);
        // A style sheet set again costs a restyle even when unchanged.
        if (style != r.Value->styleSheet())
            r.Value->setStyleSheet(style);
        r.Peak->setText(c && c->HasPeak
                            ? tr("min %1   max %2").arg(ValueText(c->Min), ValueText(c->Max))
                            : tr("min —   max —"));
        // The tare shown is the setup's, so it updates as soon as a tare is applied.
        if (r.Module < CurrentSetup.Modules.size()) {
            const auto channels = FrameChannels(CurrentSetup.Modules[r.Module]);
            if (r.Column < channels.size())
                r.Tare->setText(tr("tare %1 mV").arg(channels[r.Column]->TareMv, 0, 'f', 4));
        }
    }
    // TakeAlarms empties the feed's list, so each limit change is listed once. The time is shown
    // in local time to the millisecond. The channel shows its setup name when it has one, else its
    // number.
    for (const TAlarm &a : Feed->TakeAlarms()) {
        const int row = Alarms->rowCount();
        Alarms->insertRow(row);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(a.Utc.time_since_epoch()).count();
        Alarms->setItem(row, 0,
                        new QTableWidgetItem(QDateTime::fromMSecsSinceEpoch(ms).toString(
                            "yyyy-MM-dd hh:mm:ss.zzz")));
        QString channel = QString::number(a.Event.Channel);
        if (a.Module < CurrentSetup.Modules.size()) {
            const setup::TModule &m = CurrentSetup.Modules[a.Module];
            for (const setup::TChannel &c : m.Channels)
                if (c.Channel == a.Event.Channel && !c.Name.empty())
                    channel = Utf8(c.Name);
        }
        Alarms->setItem(row, 1, new QTableWidgetItem(channel));
        Alarms->setItem(row, 2, new QTableWidgetItem(ValueText(a.Event.Value)));
        QString kind;
        switch (a.Event.Kind) {
        case TLimitState::Normal:
            kind = tr("back to normal");
            break;
        case TLimitState::WarnLow:
            kind = tr("warning low");
            break;
        case TLimitState::WarnHigh:
            kind = tr("warning high");
            break;
        case TLimitState::AlarmLow:
            kind = tr("alarm low");
            break;
        case TLimitState::AlarmHigh:
            kind = tr("alarm high");
            break;
        }
        Alarms->setItem(row, 3, new QTableWidgetItem(kind));
        Alarms->scrollToBottom();
    }
    RefreshRecording();
}

// Called from Refresh and after a start. A sink failure stops the recording with its reason. The
// size adds up every file of the recording, and free space is checked on the folder of the first
// file, the HDF5 one.
void TMonitorWindow::RefreshRecording() {
    if (!Run)
        return;
    const TRecordingStatus s = Run->Recording();
    if (!s.Active)
        return;
    if (!s.Failure.empty()) {
        StopRecording(tr("Recording stopped: %1").arg(Utf8(s.Failure)));
        return;
    }
    qint64 bytes = 0;
    for (const std::string &f : s.Files)
        bytes += QFileInfo(Utf8(f)).size();
    const QString folder = QFileInfo(Utf8(s.Files.front())).absolutePath();
    if (FreeBytes(folder) < kMinFreeBytes) {
        StopRecording(tr("Recording stopped: less than %1 free on the disk of %2; the files "
                         "are whole")
                          .arg(SizeText(static_cast<qint64>(kMinFreeBytes)), folder));
        return;
    }
    // Rotates when either limit is reached: 10 minutes rotate at 600 s since the current files
    // began, 500 MB at 500000000 bytes. A failed rotation leaves the old files recording with an
    // unchanged start, so the check fires again on the next refresh.
    const bool byTime = EveryMinutes->value() > 0 && s.Seconds >= EveryMinutes->value() * 60.0;
    const bool bySize =
        EveryMegabytes->value() > 0 && bytes >= qint64{EveryMegabytes->value()} * 1000 * 1000;
    if (byTime || bySize) {
        std::string message;
        if (!Run->RotateRecording(QFile::encodeName(NewRecordingBase()).toStdString(), message))
            ShowMessage(tr("Cannot begin new files: %1").arg(Utf8(message)));
        // The label catches up on the next refresh.
        return;
    }
    RecordLabel->setText(tr("Recording %1 — %2, %3")
                             .arg(Utf8(s.Files.front()), SizeText(bytes), DurationText(s.Seconds)));
}

// Stops when recording, else starts new files. A failed start unchecks the button and shows the
// reason.
void TMonitorWindow::ToggleRecording() {
    if (!Run)
        return;
    if (Run->Recording().Active) {
        StopRecording(tr("Recording stopped"));
        return;
    }
    const QString base = NewRecordingBase();
    std::string message;
    if (!Run->StartRecording(QFile::encodeName(base).toStdString(),
                             Options.CommandLine.toStdString(), message)) {
        RecordButton->setChecked(false);
        ShowMessage(tr("Cannot record: %1").arg(Utf8(message)));
        return;
    }
    RecordButton->setChecked(true);
    RecordButton->setText(tr("Stop &recording"));
    RecordButton->setAccessibleName(tr("Stop recording"));
    RefreshRecording();
}

QString TMonitorWindow::NewRecordingBase() const {
    const QDir folder(Options.RecordDir.isEmpty() ? QDir::currentPath() : Options.RecordDir);
    const QString stem = Utf8(RecordingBaseName(std::chrono::system_clock::now()));
    // Files begun within the same second get a number.
    QString base = folder.filePath(stem);
    // Checks base.h5 and base.csv: the stem first, then stem-2, stem-3 and so on until neither
    // exists.
    for (int n = 2; QFileInfo::exists(base + ".h5") || QFileInfo::exists(base + ".csv"); ++n)
        base = folder.filePath(QStringLiteral("%1-%2").arg(stem).arg(n));
    return base;
}

// The status is read before stopping so the label can show the finished file and its length.
// Failures from closing are appended to why, and nothing is shown when both are empty.
void TMonitorWindow::StopRecording(const QString &why) {
    if (!Run || !Run->Recording().Active)
        return;
    const TRecordingStatus s = Run->Recording();
    const std::vector<std::string> failed = Run->StopRecording();
    RecordButton->setChecked(false);
    RecordButton->setText(tr("&Record"));
    RecordButton->setAccessibleName(tr("Record"));
    QString text = why;
    for (const std::string &f : failed)
        text += "; " + Utf8(f);
    RecordLabel->setText(
        tr("Recorded %1 (%2)").arg(Utf8(s.Files.front()), DurationText(s.Seconds)));
    if (!text.isEmpty())
        ShowMessage(text);
}

// The mean is raw mV over the last second. It goes to the setup channel with that frame column's
// number and is applied in place, without restart.
void TMonitorWindow::TakeTare(std::size_t module, std::size_t column) {
    if (!Feed || module >= CurrentSetup.Modules.size())
        return;
    const auto mean = Feed->TareMean(module, column);
    if (!mean) {
        ShowMessage(tr("No samples to tare from yet"));
        return;
    }
    setup::TModule &m = CurrentSetup.Modules[module];
    const auto channels = FrameChannels(m);
    if (column >= channels.size())
        return;
    const int number = channels[column]->Channel;
    for (setup::TChannel &c : m.Channels)
        if (c.Channel == number)
            c.TareMv = *mean;
    Modified = true;
    ApplySetup(CurrentSetup, false);
}

// Columns with no sample yet keep their old tare. The setup is applied once at the end and marked
// modified, even when nothing changed.
void TMonitorWindow::TareAll() {
    for (std::size_t m = 0; m < CurrentSetup.Modules.size(); ++m) {
        const std::size_t n = FrameChannels(CurrentSetup.Modules[m]).size();
        for (std::size_t col = 0; col < n; ++col) {
            const auto mean = Feed ? Feed->TareMean(m, col) : std::nullopt;
            if (!mean)
                continue;
            const int number = FrameChannels(CurrentSetup.Modules[m])[col]->Channel;
            for (setup::TChannel &c : CurrentSetup.Modules[m].Channels)
                if (c.Channel == number)
                    c.TareMv = *mean;
        }
    }
    Modified = true;
    ApplySetup(CurrentSetup, false);
}

// Every channel, enabled or not, goes back to a tare of 0 mV.
void TMonitorWindow::ClearTares() {
    for (setup::TModule &m : CurrentSetup.Modules)
        for (setup::TChannel &c : m.Channels)
            c.TareMv = 0.0;
    Modified = true;
    ApplySetup(CurrentSetup, false);
}

// Opens in the folder of the current setup. A failed open repeats the status bar message in a
// warning box.
void TMonitorWindow::OpenDialog() {
    const QString path = QFileDialog::getOpenFileName(
        this, tr("Open setup"), QFileInfo(CurrentPath).absolutePath(), tr("Setup (*.json)"));
    if (!path.isEmpty() && !OpenSetup(path))
        QMessageBox::warning(this, tr("Open setup"), statusBar()->currentMessage());
}

// Without a path this becomes Save as. A failed save leaves Modified set and shows the reason in a
// box.
bool TMonitorWindow::Save() {
    if (CurrentPath.isEmpty()) {
        SaveAs();
        return !CurrentPath.isEmpty();
    }
    setup::TSetupError error;
    if (!setup::SaveSetup(CurrentSetup, QFile::encodeName(CurrentPath).toStdString(), error)) {
        QMessageBox::warning(this, tr("Save setup"), Utf8(setup::SetupErrorText(error)));
        return false;
    }
    Modified = false;
    SetTitle();
    ShowMessage(tr("Saved %1").arg(CurrentPath));
    return true;
}

// The chosen path becomes the current one before saving, and is remembered as the last setup only
// when the save succeeds.
void TMonitorWindow::SaveAs() {
    const QString path =
        QFileDialog::getSaveFileName(this, tr("Save setup as"), CurrentPath, tr("Setup (*.json)"));
    if (path.isEmpty())
        return;
    CurrentPath = path;
    if (Save())
        UserSettings().setValue("lastSetup", CurrentPath);
}

// The scan runs on a detached thread counted in Busy, so a close during it ends the process by
// _exit. Its result is posted to the application's thread, and the QPointer skips it when the
// window is already gone.
void TMonitorWindow::ScanModules() {
    auto server = ParseServer(CurrentSetup.Server);
    if (!server) {
        ShowMessage(tr("The server %1 is not HOST:PORT").arg(Utf8(CurrentSetup.Server)));
        return;
    }
    ShowMessage(tr("Scanning the crates at %1…").arg(Utf8(CurrentSetup.Server)));
    QPointer<TMonitorWindow> self(this);
    auto busy = Busy;
    ++*busy;
    TKovaDevice &device = Device;
    // The scan talks to the server: never on the window's thread.
    std::thread([self, busy, &device, s = *server] {
        const acquisition::TModuleCandidates found =
            acquisition::FindModules(device, s, acquisition::FirmwarePath(), "", -1);
        QMetaObject::invokeMethod(qApp, [self, found] {
            if (!self)
                return;
            if (found.Modules.empty()) {
                self->ShowMessage(tr("The scan found no KOVA8 module"));
                return;
            }
            QStringList names;
            for (const auto &[crate, slot] : found.Modules)
                names << QStringLiteral("%1:%2").arg(Utf8(crate)).arg(slot);
            bool ok = false;
            const QString chosen = QInputDialog::getItem(
                self, tr("Add module"), tr("Module (crate:slot):"), names, 0, false, &ok);
            if (!ok)
                return;
            // Names are built in the order of found.Modules, so the chosen name's index picks that
            // module back; equal names pick the first.
            const auto at = names.indexOf(chosen);
            self->AddModule(Utf8(found.Modules[static_cast<std::size_t>(at)].first),
                            found.Modules[static_cast<std::size_t>(at)].second);
        });
        // Decremented once the result is posted, not when the dialog closes.
        --*busy;
    }).detach();
}

// A crate:slot already in the setup is refused. A new module gets channels 1 to 8 with default
// settings, and the acquisition restarts to include it.
void TMonitorWindow::AddModule(const QString &crate, int slot) {
    if (setup::FindModule(CurrentSetup, crate.toStdString(), slot)) {
        ShowMessage(tr("%1:%2 is in the setup already").arg(crate).arg(slot));
        return;
    }
    setup::TModule m;
    m.Crate = crate.toStdString();
    m.Slot = slot;
    for (int c = 1; c <= 8; ++c) {
        setup::TChannel ch;
        ch.Channel = c;
        m.Channels.push_back(ch);
    }
    CurrentSetup.Modules.push_back(m);
    Modified = true;
    ApplySetup(CurrentSetup, true);
}

void TMonitorWindow::RemoveModule() {
    QStringList names;
    for (const setup::TModule &m : CurrentSetup.Modules)
        names << QStringLiteral("%1:%2").arg(Utf8(m.Crate)).arg(m.Slot);
    if (names.isEmpty())
        return;
    bool ok = false;
    const QString chosen = QInputDialog::getItem(this, tr("Remove module"),
                                                 tr("Module (crate:slot):"), names, 0, false, &ok);
    if (!ok)
        return;
    // Names follow the setup's module order, so the chosen name's index is the module to erase.
    // The acquisition restarts without it.
    CurrentSetup.Modules.erase(CurrentSetup.Modules.begin() + names.indexOf(chosen));
    Modified = true;
    ApplySetup(CurrentSetup, true);
}

void TMonitorWindow::SetTitle() {
    const QString name =
        CurrentPath.isEmpty() ? tr("untitled setup") : QFileInfo(CurrentPath).fileName();
    // A trailing * marks unsaved changes.
    setWindowTitle(QStringLiteral("%1%2 — kova8-monitor").arg(name, Modified ? "*" : ""));
}

void TMonitorWindow::ShowMessage(const QString &text) {
    statusBar()->showMessage(text);
}

// Geometry is always saved, the setup path only when there is one. sync writes them before the
// process may end by _exit.
void TMonitorWindow::SaveState() {
    QSettings settings = UserSettings();
    settings.setValue("geometry", saveGeometry());
    if (!CurrentPath.isEmpty())
        settings.setValue("lastSetup", CurrentPath);
    settings.sync();
}

// The timer stops first so no Refresh runs while stopping, and the recording closes silently
// before the run gets its 0.8 s.
void TMonitorWindow::closeEvent(QCloseEvent *event) {
    Timer->stop();
    SaveState();
    StopRecording(QString());
    // Whatever the devices do, the window is gone within a second.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
    if (Run && !Run->Stop(deadline))
        LeftRunning = true;
    // When a stream is left in a library call or a background job still holds the device, output
    // is flushed and the process ends by _exit. _exit skips both the stdio flush and every
    // destructor.
    if (LeftRunning || *Busy > 0) {
        std::fflush(nullptr);
        ::_exit(0);
    }
    event->accept();
}

} // namespace monitor
