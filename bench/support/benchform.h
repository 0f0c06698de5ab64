#pragma once
// The window as the benchmarks measure with it: a module taken as ready, half
// a second a block, every channel on range 2 with the 5.0 V reference.

#include "forms/kova8adcchannelframe.h"
#include "forms/mainform.h"

inline void ChooseEveryChannel(TMainForm &form) {
    form.ModuleState = kModuleReady;
    form.MaxAcquisitionTime = 0.5;
    const TBusyScope busy(form.Busy); // the choices are the bench's, not a user's
    form.ReferenceVoltageLMDComboBox->setCurrentIndex(1);
    for (TKova8AdcChannelFrame *panel : form.ChannelPanels) {
        panel->ChannelNumberLMDCheckBox->setChecked(true);
        panel->InputRangeLMDComboBox->setCurrentIndex(2);
    }
    form.EnableChannelPanels();
}
