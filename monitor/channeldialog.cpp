/*
 * Builds a dialog over a private copy of the whole setup. The constructor lays out a kind combo
 * whose item order matches a stack of pages (none, linear, bridge, strain), then limit fields and
 * an error label. Taking a point reads the live mV less the channel's tare, and the two-point
 * button fills factor and offset from two such points. On OK, accept copies the setup, lets
 * Collect write the widgets into the copied channel and runs the setup file's validation. Only
 * after that does it replace Edited, so a refused edit leaves Result as it was.
 */
#include "monitor/channeldialog.h"

#include "setup/setupfile.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace monitor {

namespace {

// Every numeric field comes from here, so range, decimals, starting value and screen-reader name
// are set in one place. The value is set after the range and decimals, so it is clamped into the
// range and rounded to the decimals.
QDoubleSpinBox *Spin(QWidget *parent, double low, double high, int decimals, double value,
                     const QString &name) {
    auto *box = new QDoubleSpinBox(parent);
    box->setRange(low, high);
    box->setDecimals(decimals);
    box->setValue(value);
    box->setAccessibleName(name);
    return box;
}

// An unset limit shows as an empty field, which Collect reads back as no limit.
QString OptionalText(const std::optional<double> &v) {
    return v ? QString::number(*v, 'g', 10) : QString();
}

} // namespace

TChannelDialog::TChannelDialog(const setup::TSetup &s, std::size_t module, std::size_t channelIndex,
                               std::function<std::optional<double>()> liveMv, QWidget *parent)
    : QDialog(parent), Edited(s), Module(module), Index(channelIndex), LiveMv(std::move(liveMv)) {
    // at() throws on a module or channel index out of range, so a bad index stops the dialog here;
    // the lambdas below index with [] unchecked.
    const setup::TChannel &c = Edited.Modules.at(Module).Channels.at(Index);
    setWindowTitle(tr("Channel %1: scaling and limits").arg(c.Channel));
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    Kind = new QComboBox(this);
    Kind->addItem(tr("None (mV)"), static_cast<int>(TScaleKind::None));
    Kind->addItem(tr("Linear"), static_cast<int>(TScaleKind::Linear));
    Kind->addItem(tr("Bridge (mV/V)"), static_cast<int>(TScaleKind::Bridge));
    Kind->addItem(tr("Strain (µε)"), static_cast<int>(TScaleKind::Strain));
    // The combo's row is taken as the enum's value, which holds because the items were added in
    // enum order; the same number picks the page.
    Kind->setCurrentIndex(static_cast<int>(c.Scaling.Kind));
    Kind->setAccessibleName(tr("Scaling kind"));
    form->addRow(tr("&Scaling:"), Kind);
    layout->addLayout(form);

    Pages = new QStackedWidget(this);
    // Pages are added in the order of the Kind items, since Kind's index changes are connected
    // straight to the page index.
    Pages->addWidget(new QWidget(Pages)); // none
    // Linear: factor and offset, or two live points with their known values.
    auto *linear = new QWidget(Pages);
    auto *lf = new QFormLayout(linear);
    Unit = new QLineEdit(QString::fromStdString(c.Unit), linear);
    Unit->setAccessibleName(tr("Unit"));
    lf->addRow(tr("&Unit:"), Unit);
    Factor = Spin(linear, -1e12, 1e12, 8, c.Scaling.Factor, tr("Factor per mV"));
    lf->addRow(tr("&Factor per mV:"), Factor);
    Offset = Spin(linear, -1e12, 1e12, 8, c.Scaling.Offset, tr("Offset"));
    lf->addRow(tr("&Offset:"), Offset);
    // Each point's button, label and known-value box share index k. Point 1's known value starts
    // at 0 and point 2's at 1.
    for (int k = 0; k < 2; ++k) {
        auto *row = new QHBoxLayout;
        auto *take = new QPushButton(tr("Take point &%1").arg(k + 1), linear);
        take->setAccessibleName(tr("Take point %1 from the live reading").arg(k + 1));
        PointLabel[k] = new QLabel(tr("not taken"), linear);
        PointValue[k] = Spin(linear, -1e12, 1e12, 6, k == 0 ? 0.0 : 1.0,
                             tr("Known value of point %1").arg(k + 1));
        row->addWidget(take);
        row->addWidget(PointLabel[k], 1);
        row->addWidget(new QLabel(tr("known value:"), linear));
        row->addWidget(PointValue[k]);
        lf->addRow(row);
        // The live mean comes before the tare, so the tare stored in the edited setup is
        // subtracted: live 12.5 mV with tare 2.5 gives 10.00000 mV. With no callback or no
        // reading, PointMv and PointTaken keep their earlier state.
        connect(take, &QPushButton::clicked, this, [this, k] {
            const auto mv = LiveMv ? LiveMv() : std::nullopt;
            if (!mv) {
                PointLabel[k]->setText(tr("no reading"));
                return;
            }
            const double tare = Edited.Modules[Module].Channels[Index].TareMv;
            PointMv[k] = *mv - tare;
            PointTaken[k] = true;
            PointLabel[k]->setText(tr("%1 mV").arg(PointMv[k], 0, 'f', 5));
        });
    }
    auto *apply = new QPushButton(tr("Factor and offset from the two &points"), linear);
    apply->setAccessibleName(tr("Factor and offset from the two points"));
    lf->addRow(apply);
    // The known values are read at the click, so changing them afterwards needs another click.
    // E.g. points at 0 mV → 0 and 10 mV → 50 give factor 5 and offset 0.
    connect(apply, &QPushButton::clicked, this, [this] {
        if (!PointTaken[0] || !PointTaken[1]) {
            Error->setText(tr("Take both points first"));
            return;
        }
        const auto line = LinearThroughPoints(PointMv[0], PointValue[0]->value(), PointMv[1],
                                              PointValue[1]->value());
        if (!line) {
            Error->setText(tr("The two points share their mV: no line through them"));
            return;
        }
        // Only the spin boxes change here; nothing reaches the setup until OK runs Collect.
        Factor->setValue(line->Factor);
        Offset->setValue(line->Offset);
        Error->clear();
    });
    Pages->addWidget(linear);
    Pages->addWidget(new QWidget(Pages)); // bridge: the module's reference is all it needs
    auto *strain = new QWidget(Pages);
    auto *sf = new QFormLayout(strain);
    Bridge = new QComboBox(strain);
    // Items take BridgeConfigName's words in enum order and carry the enum as data, so setting the
    // current index to the stored enum value selects it.
    for (const TBridgeConfig b :
         {TBridgeConfig::Quarter, TBridgeConfig::HalfBending, TBridgeConfig::HalfPoisson,
          TBridgeConfig::FullBending, TBridgeConfig::FullBendingPoisson,
          TBridgeConfig::FullAxialPoisson})
        Bridge->addItem(QString::fromUtf8(BridgeConfigName(b).data(),
                                          static_cast<qsizetype>(BridgeConfigName(b).size())),
                        static_cast<int>(b));
    Bridge->setCurrentIndex(static_cast<int>(c.Scaling.Bridge));
    Bridge->setAccessibleName(tr("Bridge configuration"));
    sf->addRow(tr("&Bridge:"), Bridge);
    GaugeFactor = Spin(strain, 0.001, 1000.0, 4, c.Scaling.GaugeFactor, tr("Gauge factor"));
    sf->addRow(tr("&Gauge factor:"), GaugeFactor);
    Poisson = Spin(strain, 0.0, 0.5, 4, c.Scaling.Poisson, tr("Poisson ratio"));
    sf->addRow(tr("&Poisson ratio:"), Poisson);
    Pages->addWidget(strain);
    Pages->setCurrentIndex(Kind->currentIndex());
    layout->addWidget(Pages);
    connect(Kind, &QComboBox::currentIndexChanged, Pages, &QStackedWidget::setCurrentIndex);

    // The limits are text fields rather than spin boxes, so an empty field can mean no limit. The
    // arrays below share the order warn low, warn high, alarm low, alarm high, and Collect's
    // targets repeat it.
    auto *limits = new QGroupBox(tr("Limits (empty: none), in the channel's unit"), this);
    auto *lim = new QFormLayout(limits);
    const QString names[4] = {tr("Warning &low:"), tr("Warning &high:"), tr("Alarm l&ow:"),
                              tr("Alarm h&igh:")};
    const QString accessible[4] = {tr("Warning low"), tr("Warning high"), tr("Alarm low"),
                                   tr("Alarm high")};
    const std::optional<double> values[4] = {c.Limits.WarnLow, c.Limits.WarnHigh, c.Limits.AlarmLow,
                                             c.Limits.AlarmHigh};
    for (int k = 0; k < 4; ++k) {
        Limit[k] = new QLineEdit(OptionalText(values[k]), limits);
        Limit[k]->setAccessibleName(accessible[k]);
        lim->addRow(names[k], Limit[k]);
    }
    Hysteresis = Spin(limits, 0.0, 1e12, 6, c.Limits.Hysteresis, tr("Hysteresis"));
    lim->addRow(tr("H&ysteresis:"), Hysteresis);
    layout->addWidget(limits);

    Error = new QLabel(this);
    Error->setStyleSheet("color: #c00000;");
    Error->setWordWrap(true);
    Error->setAccessibleName(tr("Error"));
    layout->addWidget(Error);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &TChannelDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

bool TChannelDialog::Collect(setup::TChannel &c, QString &error) const {
    // The kind is read from the item data; the data and the row index hold the same value.
    const auto kind = static_cast<TScaleKind>(Kind->currentData().toInt());
    if (kind == TScaleKind::Linear) {
        // The unit is written after SetLinearFactor, so the trimmed field text is what stays in
        // the channel.
        const std::string unit = Unit->text().trimmed().toStdString();
        setup::SetLinearFactor(c, Factor->value(), Offset->value());
        c.Unit = unit;
    } else {
        // Every kind other than linear drops the two-point record and the unit. It also writes the
        // bridge, gauge factor and Poisson values from the strain page, even for none and bridge.
        // Factor and offset are left as they were.
        c.LinearPoints.reset();
        c.Unit.clear();
        c.Scaling.Kind = kind;
        c.Scaling.Bridge = static_cast<TBridgeConfig>(Bridge->currentData().toInt());
        c.Scaling.GaugeFactor = GaugeFactor->value();
        c.Scaling.Poisson = Poisson->value();
    }
    std::optional<double> *targets[4] = {&c.Limits.WarnLow, &c.Limits.WarnHigh, &c.Limits.AlarmLow,
                                         &c.Limits.AlarmHigh};
    // The first field that does not parse stops Collect, with that field's accessible name in the
    // error. Limits before it are already written, but only into the candidate copy that accept
    // passes in.
    for (int k = 0; k < 4; ++k) {
        const QString text = Limit[k]->text().trimmed();
        if (text.isEmpty()) {
            targets[k]->reset();
            continue;
        }
        bool ok = false;
        const double v = text.toDouble(&ok);
        if (!ok) {
            error = tr("%1 is not a number").arg(Limit[k]->accessibleName());
            return false;
        }
        *targets[k] = v;
    }
    c.Limits.Hysteresis = Hysteresis->value();
    return true;
}

// Overrides QDialog::accept so OK does not close the dialog on bad input: the error shows in the
// red label and the dialog stays open.
void TChannelDialog::accept() {
    // Works on a copy, so a refused edit leaves Edited as it was.
    setup::TSetup candidate = Edited;
    QString error;
    if (!Collect(candidate.Modules[Module].Channels[Index], error)) {
        Error->setText(error);
        return;
    }
    // Validation runs on the whole setup, not just this channel.
    if (const auto refused = setup::ValidateSetup(candidate)) {
        const std::string text = setup::SetupErrorText(*refused);
        Error->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
        return;
    }
    Edited = candidate;
    QDialog::accept();
}

} // namespace monitor
