#pragma once
// Steps the window's tests take on the channel panels, written once: a panel, a change of
// controls that runs no handler, and the wait for a block's value.

#include "forms/kova8adcchannelframe.h"
#include "forms/mainform.h"
#include "tests/support/waituntil.h"

#include <QLineEdit>

#include <cstddef>
#include <functional>

namespace kovatest {

inline TKova8AdcChannelFrame &Panel(TMainForm &form, int channel) {
    return *form.ChannelPanels[static_cast<std::size_t>(channel)];
}

// Changes controls the way the settings load does: no handler runs.
inline void Quietly(TMainForm &form, const std::function<void()> &change) {
    const TBusyScope busy(form.Busy);
    change();
}

// Waits (bounded) until a block's value, not the dashes of a failed one, stands in the
// channel's box.
inline bool ValueShown(TMainForm &form, int channel, int timeoutMs = 5000) {
    return WaitUntil(
        [&] {
            const QString text = Panel(form, channel).ValueLMDEdit->text();
            return !text.isEmpty() && text != QStringLiteral("--------");
        },
        timeoutMs);
}

} // namespace kovatest
