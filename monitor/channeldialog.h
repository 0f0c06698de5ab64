#pragma once
// A channel's scaling and limits, edited in a dialog: the kind; a linear
// scaling by factor and offset or by two points taken from live readings with
// their known values; the bridge's configuration, gauge factor and Poisson
// ratio; warning and alarm limits with hysteresis. What is accepted has passed
// the setup file's own validation.

#include "setup/setup.h"

#include <QDialog>

#include <functional>
#include <optional>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QStackedWidget;

namespace monitor {

class TChannelDialog : public QDialog {
    Q_OBJECT
public:
    // liveMv: the channel's mean mV of the last second (before its tare), when there is one.
    TChannelDialog(const setup::TSetup &s, std::size_t module, std::size_t channelIndex,
                   std::function<std::optional<double>()> liveMv, QWidget *parent = nullptr);
    // The setup with the channel as edited (valid once the dialog was accepted).
    const setup::TSetup &Result() const { return Edited; }

private:
    void accept() override;
    bool Collect(setup::TChannel &c, QString &error) const;

    setup::TSetup Edited;
    std::size_t Module;
    std::size_t Index;
    std::function<std::optional<double>()> LiveMv;
    QComboBox *Kind = nullptr;
    QStackedWidget *Pages = nullptr;
    QDoubleSpinBox *Factor = nullptr;
    QDoubleSpinBox *Offset = nullptr;
    QLineEdit *Unit = nullptr;
    double PointMv[2] = {0.0, 0.0};
    bool PointTaken[2] = {false, false};
    QLabel *PointLabel[2] = {nullptr, nullptr};
    QDoubleSpinBox *PointValue[2] = {nullptr, nullptr};
    QComboBox *Bridge = nullptr;
    QDoubleSpinBox *GaugeFactor = nullptr;
    QDoubleSpinBox *Poisson = nullptr;
    QLineEdit *Limit[4] = {nullptr, nullptr, nullptr,
                           nullptr}; // warn low, warn high, alarm low, alarm high
    QDoubleSpinBox *Hysteresis = nullptr;
    QLabel *Error = nullptr;
};

} // namespace monitor
