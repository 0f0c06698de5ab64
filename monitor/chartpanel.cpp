/*
 * Draws live traces with Qt Charts, keeping widgets and series behind a TImpl. SetTraces builds a
 * fixed set of kPieces piece series for each trace: a mean line plus a min/max area between upper
 * and lower lines. Redraw queries each module's decimated history once for the window ending at
 * the feed's newest time, or at the scroll bar's position while paused. It splits each trace into
 * pieces at breaks and refills the series. The cursor label reads the nearest mean point from
 * those series, and every control's signal ends in Redraw.
 */
#include "monitor/chartpanel.h"

#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMouseEvent>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

namespace monitor {

namespace {

// A line cut at gaps needs a series per piece; a view rarely holds more.
constexpr int kPieces = 4;

// Colours repeat every eight traces; SetTraces makes the band from the same colour with alpha 70.
QColor TraceColour(std::size_t i) {
    static const QColor colours[] = {QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28),
                                     QColor(0x2c, 0xa0, 0x2c), QColor(0xff, 0x7f, 0x0e),
                                     QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b),
                                     QColor(0xe3, 0x77, 0xc2), QColor(0x17, 0xbe, 0xcf)};
    return colours[i % std::size(colours)];
}

struct TWidthChoice {
    const char *Text;
    double Seconds;
};
// Texts are marked for translation under the class's context and translated with tr in the
// constructor. Seconds becomes the combo's item data, which WidthSeconds reads.
const TWidthChoice kWidths[] = {{QT_TRANSLATE_NOOP("monitor::TChartPanel", "1 s"), 1.0},
                                {QT_TRANSLATE_NOOP("monitor::TChartPanel", "10 s"), 10.0},
                                {QT_TRANSLATE_NOOP("monitor::TChartPanel", "1 min"), 60.0},
                                {QT_TRANSLATE_NOOP("monitor::TChartPanel", "10 min"), 600.0},
                                {QT_TRANSLATE_NOOP("monitor::TChartPanel", "1 h"), 3600.0}};

} // namespace

// Widgets, axes, the feed and the traces. Feed is not owned, and SetTraces replaces it.
class TChartPanel::TImpl {
public:
    struct TPieceSeries {
        QLineSeries *Mean = nullptr;
        QLineSeries *Upper = nullptr;
        QLineSeries *Lower = nullptr;
        QAreaSeries *Band = nullptr;
    };
    // A trace's kPieces piece series are created once in SetTraces; Redraw only refills them.
    struct TTraceSeries {
        TTrace Trace;
        std::vector<TPieceSeries> Pieces;
    };
    QChart *Chart = nullptr;
    QChartView *View = nullptr;
    QValueAxis *X = nullptr;
    QValueAxis *Y = nullptr;
    QComboBox *Width = nullptr;
    QCheckBox *Auto = nullptr;
    QCheckBox *Pause = nullptr;
    QDoubleSpinBox *Low = nullptr;
    QDoubleSpinBox *High = nullptr;
    QScrollBar *Back = nullptr;
    QLabel *Cursor = nullptr;
    const TLiveFeed *Feed = nullptr;
    std::vector<TTraceSeries> Traces;
    // The feed's newest time when pause was switched on; Redraw rebuilds the paused window end
    // from it.
    double PausedAt = 0.0;
};

TChartPanel::TChartPanel(QWidget *parent) : QWidget(parent), P(std::make_unique<TImpl>()) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *controls = new QHBoxLayout;
    auto *widthLabel = new QLabel(tr("&Width:"), this);
    P->Width = new QComboBox(this);
    for (const TWidthChoice &w : kWidths)
        P->Width->addItem(tr(w.Text), w.Seconds);
    // Row 1 is the 10 s width.
    P->Width->setCurrentIndex(1);
    P->Width->setAccessibleName(tr("Chart width"));
    widthLabel->setBuddy(P->Width);
    P->Auto = new QCheckBox(tr("&Autoscale"), this);
    P->Auto->setChecked(true);
    P->Auto->setAccessibleName(tr("Autoscale"));
    auto *lowLabel = new QLabel(tr("&Low:"), this);
    P->Low = new QDoubleSpinBox(this);
    P->High = new QDoubleSpinBox(this);
    // The manual scale boxes start disabled because autoscale starts on.
    for (QDoubleSpinBox *box : {P->Low, P->High}) {
        box->setRange(-1e9, 1e9);
        box->setDecimals(3);
        box->setEnabled(false);
    }
    P->Low->setValue(-100.0);
    P->High->setValue(100.0);
    P->Low->setAccessibleName(tr("Scale low"));
    P->High->setAccessibleName(tr("Scale high"));
    lowLabel->setBuddy(P->Low);
    auto *highLabel = new QLabel(tr("&High:"), this);
    highLabel->setBuddy(P->High);
    P->Pause = new QCheckBox(tr("&Pause"), this);
    P->Pause->setAccessibleName(tr("Pause chart"));
    P->Back = new QScrollBar(Qt::Horizontal, this);
    P->Back->setAccessibleName(tr("Scroll back through the history"));
    P->Back->setEnabled(false);
    P->Back->setRange(0, 0);
    controls->addWidget(widthLabel);
    controls->addWidget(P->Width);
    controls->addWidget(P->Auto);
    controls->addWidget(lowLabel);
    controls->addWidget(P->Low);
    controls->addWidget(highLabel);
    controls->addWidget(P->High);
    controls->addWidget(P->Pause);
    controls->addWidget(P->Back, 1);
    layout->addLayout(controls);

    P->Chart = new QChart;
    P->Chart->setAnimationOptions(QChart::NoAnimation);
    P->Chart->legend()->setAlignment(Qt::AlignRight);
    P->Chart->setMargins(QMargins(4, 4, 4, 4));
    P->X = new QValueAxis;
    P->X->setTitleText(tr("s"));
    P->Y = new QValueAxis;
    P->Chart->addAxis(P->X, Qt::AlignBottom);
    P->Chart->addAxis(P->Y, Qt::AlignLeft);
    P->View = new QChartView(P->Chart, this);
    P->View->setRenderHint(QPainter::Antialiasing, false);
    P->View->setAccessibleName(tr("Live chart"));
    P->View->setMinimumHeight(220);
    layout->addWidget(P->View, 1);
    P->Cursor = new QLabel(tr("Move the mouse over the chart to read time and values"), this);
    P->Cursor->setAccessibleName(tr("Chart cursor"));
    P->Cursor->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(P->Cursor);
    // Mouse tracking makes the viewport report moves with no button held; eventFilter turns them
    // into cursor text.
    P->View->viewport()->setMouseTracking(true);
    P->View->viewport()->installEventFilter(this);

    // Switching autoscale off seeds the manual boxes with the range now shown, so the chart does
    // not jump.
    connect(P->Auto, &QCheckBox::toggled, this, [this](bool on) {
        P->Low->setEnabled(!on);
        P->High->setEnabled(!on);
        if (!on) {
            P->Low->setValue(P->Y->min());
            P->High->setValue(P->Y->max());
        }
    });
    // Pausing fixes PausedAt and lets the scroll bar run over its whole seconds. Redraw adds the
    // fraction back: paused at 123.7 s, the range is 0..123, the value 123, and the window ends at
    // 123 + 0.7.
    connect(P->Pause, &QCheckBox::toggled, this, [this](bool on) {
        P->Back->setEnabled(on);
        if (on && P->Feed) {
            P->PausedAt = P->Feed->Newest();
            P->Back->setRange(0, static_cast<int>(P->PausedAt));
            P->Back->setValue(static_cast<int>(P->PausedAt));
        }
        Redraw();
    });
    // Scroll bar moves redraw only while paused.
    connect(P->Back, &QScrollBar::valueChanged, this, [this] {
        if (P->Pause->isChecked())
            Redraw();
    });
    connect(P->Width, &QComboBox::currentIndexChanged, this, [this] { Redraw(); });
    for (QDoubleSpinBox *box : {P->Low, P->High})
        connect(box, &QDoubleSpinBox::valueChanged, this, [this] { Redraw(); });
}

TChartPanel::~TChartPanel() = default;

double TChartPanel::WidthSeconds() const {
    return P->Width->currentData().toDouble();
}

bool TChartPanel::Paused() const {
    return P->Pause->isChecked();
}

// removeAllSeries deletes the old series in Qt Charts, so the old piece pointers are dropped
// together with Traces.
void TChartPanel::SetTraces(const TLiveFeed *feed, const std::vector<TTrace> &traces) {
    P->Chart->removeAllSeries();
    P->Traces.clear();
    P->Feed = feed;
    for (std::size_t i = 0; i < traces.size(); ++i) {
        TImpl::TTraceSeries t;
        t.Trace = traces[i];
        const QColor colour = TraceColour(i);
        QColor band = colour;
        band.setAlpha(70);
        for (int k = 0; k < kPieces; ++k) {
            TImpl::TPieceSeries s;
            // Upper and Lower are owned by the chart but never added to it; the area series draws
            // between them, and Redraw fills them with max and min.
            s.Upper = new QLineSeries(P->Chart);
            s.Lower = new QLineSeries(P->Chart);
            s.Band = new QAreaSeries(s.Upper, s.Lower);
            s.Band->setColor(band);
            s.Band->setBorderColor(band);
            s.Mean = new QLineSeries;
            s.Mean->setName(traces[i].Name);
            QPen pen(colour);
            pen.setWidthF(1.5);
            s.Mean->setPen(pen);
            P->Chart->addSeries(s.Band);
            P->Chart->addSeries(s.Mean);
            for (QAbstractSeries *series :
                 {static_cast<QAbstractSeries *>(s.Band), static_cast<QAbstractSeries *>(s.Mean)}) {
                series->attachAxis(P->X);
                series->attachAxis(P->Y);
            }
            // Band markers are hidden for every piece, and mean markers for all but piece 0, so
            // each trace appears once in the legend.
            for (QLegendMarker *marker : P->Chart->legend()->markers(s.Band))
                marker->setVisible(false);
            if (k > 0)
                for (QLegendMarker *marker : P->Chart->legend()->markers(s.Mean))
                    marker->setVisible(false);
            t.Pieces.push_back(s);
        }
        P->Traces.push_back(std::move(t));
    }
    Redraw();
}

bool TChartPanel::eventFilter(QObject *watched, QEvent *event) {
    // The pixel position is mapped to the scene and then to axis values; only x is used, in
    // seconds before the window's end.
    if (watched == P->View->viewport() && event->type() == QEvent::MouseMove) {
        const QPointF at = P->Chart->mapToValue(
            P->View->mapToScene(static_cast<QMouseEvent *>(event)->position().toPoint()));
        P->Cursor->setText(CursorText(at.x()));
    }
    return QWidget::eventFilter(watched, event);
}

QString TChartPanel::CursorText(double x) const {
    QString text = tr("%1 s").arg(x, 0, 'f', 3);
    for (const TImpl::TTraceSeries &t : P->Traces) {
        // The mean nearest the cursor's time, in whichever piece holds it.
        double best = 0.0;
        // A negative distance means no point has been seen yet.
        double distance = -1.0;
        for (const TImpl::TPieceSeries &s : t.Pieces)
            for (const QPointF &p : s.Mean->points()) {
                const double d = std::abs(p.x() - x);
                if (distance < 0.0 || d < distance) {
                    distance = d;
                    best = p.y();
                }
            }
        // A value is shown only when the nearest point lies within a hundredth of the width, e.g.
        // 0.1 s on a 10 s chart, so over a gap the label shows only the time.
        if (distance >= 0.0 && distance <= WidthSeconds() / 100.0)
            text += QStringLiteral("   %1: %2").arg(t.Trace.Name).arg(best, 0, 'g', 6);
    }
    return text;
}

void TChartPanel::RenameTraces(const std::vector<QString> &names) {
    // Renames as many traces as both lists cover. Every piece's mean gets the name, though only
    // piece 0's marker is visible.
    for (std::size_t i = 0; i < P->Traces.size() && i < names.size(); ++i) {
        P->Traces[i].Trace.Name = names[i];
        for (TImpl::TPieceSeries &s : P->Traces[i].Pieces)
            s.Mean->setName(names[i]);
    }
}

void TChartPanel::Redraw() {
    if (!P->Feed)
        return;
    const double width = WidthSeconds();
    // While paused, the window end is the scroll bar's whole seconds plus PausedAt's fraction.
    const double newest = P->Pause->isChecked()
                              ? P->Back->value() + (P->PausedAt - std::floor(P->PausedAt))
                              : P->Feed->Newest();
    const double t1 = newest;
    const double t0 = t1 - width;
    // Two pixels a column: the band shows every spike, the line stays smooth.
    const int columns = std::clamp(static_cast<int>(P->Chart->plotArea().width() / 2.0), 50, 1000);
    std::vector<std::vector<TTracePiece>> all;
    // One query per module serves all its channels.
    std::map<std::size_t, std::optional<TDecimatedView>> views;
    for (TImpl::TTraceSeries &t : P->Traces) {
        std::vector<TTracePiece> pieces;
        // A module without history is stored as nullopt, so it is not asked again; its traces get
        // no pieces, and their old points are cleared below.
        auto found = views.find(t.Trace.Module);
        if (found == views.end()) {
            std::optional<TDecimatedView> v;
            if (const auto history = P->Feed->History(t.Trace.Module))
                v = history->Query(t0, t1, columns);
            found = views.emplace(t.Trace.Module, std::move(v)).first;
        }
        if (found->second) {
            const TDecimatedView &view = *found->second;
            // A column beyond the view's channel count leaves the trace empty.
            if (static_cast<int>(t.Trace.Column) < view.Channels)
                pieces = TracePieces(view, static_cast<int>(t.Trace.Column),
                                     P->Feed->Scaler(t.Trace.Module, t.Trace.Column));
        }
        // More pieces than series: the oldest ones are joined (rare: a view full of gaps).
        while (pieces.size() > static_cast<std::size_t>(kPieces)) {
            // Piece 0 is prepended to piece 1 and removed until kPieces remain; e.g. six pieces
            // need two joins. The joined series draws a line across the gap it spanned.
            pieces[1].insert(pieces[1].begin(), pieces[0].begin(), pieces[0].end());
            pieces.erase(pieces.begin());
        }
        for (int k = 0; k < kPieces; ++k) {
            QList<QPointF> mean;
            QList<QPointF> upper;
            QList<QPointF> lower;
            if (static_cast<std::size_t>(k) < pieces.size())
                for (const TTracePoint &p : pieces[static_cast<std::size_t>(k)]) {
                    // x is seconds relative to the window end, so points fall in −width..0.
                    const double x = p.Time - t1;
                    mean.append(QPointF(x, p.Mean));
                    upper.append(QPointF(x, p.Max));
                    lower.append(QPointF(x, p.Min));
                }
            TImpl::TPieceSeries &s = t.Pieces[static_cast<std::size_t>(k)];
            // An unused piece stays empty and costs nothing to draw again.
            if (!mean.isEmpty() || s.Mean->count() > 0) {
                // Replacing with empty lists also clears a piece that had points last time.
                s.Mean->replace(mean);
                s.Upper->replace(upper);
                s.Lower->replace(lower);
            }
        }
        all.push_back(std::move(pieces));
    }
    P->X->setRange(-width, 0.0);
    double low = 0.0;
    double high = 0.0;
    // A manual range whose high is not above its low is widened to low + 1: low 5 and high 3 show
    // 5..6.
    if (!P->Auto->isChecked()) {
        low = P->Low->value();
        high = P->High->value();
        if (high <= low)
            high = low + 1.0;
        P->Y->setRange(low, high);
    } else if (TraceSpan(all, low, high)) {
        P->Y->setRange(low, high);
    }
    // Counts only redraws that got past the no-feed return; FramesPainted returns this count.
    ++Frames;
}

} // namespace monitor
