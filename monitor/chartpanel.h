#pragma once
// The live chart in roll mode: every enabled channel's mean as a line in its
// colour and its min/max band behind it, drawn with Qt Charts from the
// decimated history; a gap breaks the line. Width 1 s to 1 h, autoscale or a
// fixed scale, pause and scrolling back through the history.

#include "monitor/livefeed.h"
#include "monitor/tracepoints.h"

#include <QWidget>

#include <vector>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QScrollBar;

namespace monitor {

class TChartPanel : public QWidget {
    Q_OBJECT
public:
    explicit TChartPanel(QWidget *parent = nullptr);
    ~TChartPanel() override;

    struct TTrace {
        std::size_t Module = 0;
        std::size_t Column = 0;
        QString Name;
    };
    // The traces to draw; the feed must outlive the panel's use of it.
    void SetTraces(const TLiveFeed *feed, const std::vector<TTrace> &traces);
    // The legend's names, in the order of the traces.
    void RenameTraces(const std::vector<QString> &names);
    // Draws the latest history (nothing new while paused).
    void Redraw();
    int FramesPainted() const { return Frames; }
    double WidthSeconds() const;
    bool Paused() const;

    // Time and each trace's value at a time on the chart's axis (seconds from now).
    QString CursorText(double x) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class TImpl;
    std::unique_ptr<TImpl> P;
    int Frames = 0;
};

} // namespace monitor
