#pragma once
// kova8-monitor's main window: the setup's channels in a table, a large
// readout per channel, the live chart, tare, limits with an alarm list, and
// recording. The window never calls the device: the modules run on the
// acquisition's threads (TMonitorRun) and the window reads what they feed
// (TLiveFeed) on a timer.

#include "device/kovadevice.h"
#include "monitor/livefeed.h"
#include "monitor/monitorrun.h"
#include "setup/setup.h"

#include <QMainWindow>
#include <QPointer>

#include <atomic>
#include <memory>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollBar;
class QSpinBox;
class QTableWidget;
class QTimer;
class QGridLayout;
class QWidget;

namespace monitor {

class TChartPanel;

struct TMonitorOptions {
    QString SetupPath;      // empty: the last one, if any
    QString Server;         // empty: the setup's
    QString RecordDir;      // empty: the current folder
    QString CommandLine;    // kept in recordings
    double QuitAfter = 0.0; // > 0: the window closes itself after this many seconds
};

class TMonitorWindow : public QMainWindow {
    Q_OBJECT
public:
    TMonitorWindow(TKovaDevice &device, const TMonitorOptions &options, QWidget *parent = nullptr);
    ~TMonitorWindow() override;

    // Opens a setup file; false with the message shown when it is refused.
    bool OpenSetup(const QString &path);
    const setup::TSetup &Setup() const { return CurrentSetup; }
    QString SetupPath() const { return CurrentPath; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    struct TReadout {
        std::size_t Module = 0;
        std::size_t Column = 0; // frame column
        int Channel = 0;
        QWidget *Box = nullptr;
        QLabel *Title = nullptr;
        QLabel *Value = nullptr;
        QLabel *Unit = nullptr;
        QLabel *Peak = nullptr;
        QLabel *State = nullptr;
        QLabel *Tare = nullptr;
        QPushButton *TareButton = nullptr;
    };

    void BuildUi();
    void BuildMenus();
    void ApplySetup(const setup::TSetup &s, bool restart);
    void RestartAcquisition();
    void RebuildReadouts();
    void RebuildTable();
    // Names and units anew, the widgets kept (a tare button may be the caller).
    void RenameReadouts();
    QString ChannelName(const setup::TChannel &c) const;
    void Refresh();
    void RefreshChart();
    void RefreshRecording();
    void TakeTare(std::size_t module, std::size_t column);
    void TareAll();
    void ClearTares();
    void ToggleRecording();
    void StopRecording(const QString &why);
    QString NewRecordingBase() const;
    void SaveAs();
    bool Save();
    void OpenDialog();
    void ScanModules();
    void AddModule(const QString &crate, int slot);
    void RemoveModule();
    void TableEdited(int row, int column);
    void EditChannel(std::size_t module, std::size_t index);
    setup::TChannel *ChannelOfRow(int row, std::size_t *module = nullptr);
    void SetTitle();
    void SaveState();
    void ShowMessage(const QString &text);

    TKovaDevice &Device;
    TMonitorOptions Options;
    setup::TSetup CurrentSetup;
    QString CurrentPath;
    bool Modified = false;
    std::unique_ptr<TLiveFeed> Feed;
    std::unique_ptr<TMonitorRun> Run;
    std::vector<std::thread> Ending; // earlier runs being stopped
    std::shared_ptr<std::atomic<int>> Busy = std::make_shared<std::atomic<int>>(0);
    bool LeftRunning = false; // a run was abandoned inside a library call
    std::vector<TReadout> Readouts;
    QWidget *ReadoutArea = nullptr;
    QGridLayout *ReadoutGrid = nullptr;
    TChartPanel *Chart = nullptr;
    QTableWidget *Table = nullptr;
    QTableWidget *Alarms = nullptr;
    QPushButton *RecordButton = nullptr;
    QPushButton *TareAllButton = nullptr;
    QPushButton *ResetButton = nullptr;
    QLabel *RecordLabel = nullptr;
    QSpinBox *EveryMinutes = nullptr;
    QSpinBox *EveryMegabytes = nullptr;
    QTimer *Timer = nullptr;
    bool Filling = false; // the table is being filled, not edited
    int Tick = 0;
};

} // namespace monitor
