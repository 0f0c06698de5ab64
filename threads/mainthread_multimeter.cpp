// The multimeter job: configure the ADC from the page, then block after
// block start the module, receive N frames, stop it, convert, reduce each
// enabled channel to its mean and show it, until the window stops the run or
// the first error. Its ending always stops the module, restores the start
// button and frees the buffers.

#include "threads/mainthread.h"

#include "measurement/channelwords.h"
#include "measurement/multimeterblock.h"
#include "threads/threadwindow.h"

#include <atomic>
#include <new>

namespace {

std::atomic<int> failingAllocation{0};

template <class T> T *Allocate(std::uint64_t count, int which) {
    if (failingAllocation.load() == which)
        return nullptr;
    return new (std::nothrow) T[count == 0 ? 1 : count];
}

} // namespace

void TMainThread::FailAllocationForTesting(int buffer) {
    failingAllocation.store(buffer);
}

void TMainThread::MultimeterJob(void *context) {
    static_cast<TMainThread *>(context)->RunMultimeter();
}

void TMainThread::Report(const QString &text) {
    ErrorText = text;
    ShowThreadMessageSynchronized();
}

void TMainThread::RunMultimeter() {
    // Outside the cycle's handler: an exception here leaves the job at once
    // and the thread body reports it; the ending does not run (the module
    // has not been started, and the buffers go with the thread).
    PrepareMeasurement();
    Sleep(100);
    try {
        while (!Terminated() && !ErrorFlag) {
            if (!AcquireBlock() || Terminated())
                break;
            if (!ConvertBlock()) {
                Report(QStringLiteral("Не могу обработать полученные данные с модуля!"));
                break;
            }
            if (Terminated())
                break;
            if (!ComputeValues())
                break;
            Synchronize([this] { SyncShowValues(); });
            Sleep(100);
            Synchronize([this] { SyncShowLamps(); });
        }
    } catch (...) {
        Report(QStringLiteral("Опаньки!!!\nПоймали неустранимое исключение потока сбора "
                              "данных!!!\nСрочно сообщите разработчику!"));
    }
    EndMeasurement();
}

void TMainThread::EndMeasurement() {
    if (Host->MeasurementDevice().KOVA8_Stop(&Host->MeasurementDescriptor()) != 0)
        Report(QStringLiteral("KOVA8_Stop() --> BAD!!!!"));
    Sleep(100);
    Synchronize([this] { SyncMeasurementFinished(); });
}

void TMainThread::PrepareMeasurement() {
    Synchronize([this] { SyncMeasurementStarted(); });
    if (ErrorFlag || Terminated())
        return;
    Sleep(50);
    Synchronize([this] { SyncConfigureAdc(); });
    if (ErrorFlag || Terminated())
        return;
    Sleep(50);
    if (!AllocateBuffers())
        return;
    for (std::uint32_t t = 0; t < SamplesPerChannel; ++t)
        Window[t] = 1.0;
    if (ErrorFlag || Terminated())
        return;
    Normaliser = SamplesPerChannel;
}

bool TMainThread::AllocateBuffers() {
    const std::uint64_t total = TotalSamples;
    const std::uint64_t perChannel = std::uint64_t{SamplesPerChannel} + 16;
    RcvBuffer.reset(Allocate<std::uint32_t>(2 * total, 1));
    if (!RcvBuffer) {
        Report(QStringLiteral("Не могу выделить память под RcvBuffer!"));
        return false;
    }
    Data.reset(Allocate<double>(total, 2));
    if (!Data) {
        Report(QStringLiteral("Не могу выделить память под Data!"));
        return false;
    }
    DataPerChannel.reset(Allocate<double>(perChannel, 3));
    if (!DataPerChannel) {
        Report(QStringLiteral("Не могу выделить память под DataPerChannel!"));
        return false;
    }
    Window.reset(Allocate<double>(perChannel, 4));
    if (!Window) {
        Report(QStringLiteral("Не могу выделить память под Window!"));
        return false;
    }
    return true;
}

void TMainThread::SyncMeasurementStarted() {
    RangeIndexAtStart = Host->ShowMeasurementStarted();
    AcquisitionTime = Host->MaxAcquisitionTimeSetting();
}

void TMainThread::SyncConfigureAdc() {
    TKovaDevice &device = Host->MeasurementDevice();
    Kova8Descriptor &descriptor = Host->MeasurementDescriptor();
    if (device.KOVA8_Stop(&descriptor) != 0) {
        Report(QStringLiteral("Не могу остановить сбор данных!!!"));
        return;
    }
    const TChannelChoice choice = Host->ChannelChoice();
    const TChannelWords words = ConfigureChannels(device, descriptor, choice.ReferenceVoltage,
                                                  choice.Enabled, choice.Ranges);
    LogicalIndex = words.LogicalIndex;
    ActiveChannels = words.ActiveChannels;
    if (words.Outcome == TChannelWords::Result::NoRange) {
        Report(QStringLiteral("Не выбран предел измерений для канала %1!")
                   .arg(words.FailedChannel + 1));
        return;
    }
    if (words.Outcome == TChannelWords::Result::NoChannels) {
        Report(QStringLiteral("Необходимо выбрать не менне одного активного канала!"));
        return;
    }
    if (device.KOVA8_SetADC(&descriptor) != 0) {
        Report(QStringLiteral("Не могу выполнить установку параметров АЦП!!!"));
        return;
    }
    const double rate = descriptor.ChannelRate;
    FrameChannels = static_cast<std::int32_t>(ActiveChannels);
    const TBlockSizing sizing = SizeBlock(AcquisitionTime, rate, ActiveChannels);
    if (sizing.Outcome != TBlockSizing::Result::Ok) {
        Report(BlockSizingMessage(sizing.Outcome));
        return;
    }
    SamplesPerChannel = sizing.SamplesPerChannel;
    TotalSamples = sizing.TotalSamples;
}

bool TMainThread::AcquireBlock() {
    TKovaDevice &device = Host->MeasurementDevice();
    Kova8Descriptor &descriptor = Host->MeasurementDescriptor();
    const std::uint32_t required = 2 * TotalSamples;
    std::uint32_t request = 2 * static_cast<std::uint32_t>(FrameChannels);
    std::uint32_t received = 0;
    std::uint32_t *destination = RcvBuffer.get();
    std::int32_t receiveError = 0;

    if (device.KOVA8_Start(&descriptor) != 0) {
        Report(QStringLiteral("Не могу выполнить запуск сбора данных!!!"));
        return false;
    }
    for (;;) {
        const std::int32_t r = device.KOVA8_Recv(&descriptor, destination, nullptr, request, 5000);
        if (r < 0) {
            receiveError = r;
            Report(QStringLiteral("Не могу получить данные с модуля!"));
            break;
        }
        if (r == 0) {
            receiveError = -1;
            Report(QStringLiteral("Не принято ни одного отсчёта с модуля!"));
            break;
        }
        if (static_cast<std::uint32_t>(r) != request) {
            receiveError = r;
            Report(QStringLiteral("Принято неправильное кол-во данных с модуля!"));
            break;
        }
        received += request;
        if (received >= required)
            break;
        destination += request;
        if (received + request > required)
            request = required - received;
        if (Terminated())
            break;
    }
    if (device.KOVA8_Stop(&descriptor) != 0) {
        Report(QStringLiteral("Не могу выполнить останов сбора данных!!!"));
        return false;
    }
    if (receiveError != 0 || Terminated())
        return false;
    if (received != required)
        Report(QStringLiteral("Приняты не все требуемые данные с АЦП модуля!"));
    return !Terminated() && !ErrorFlag;
}

bool TMainThread::ConvertBlock() {
    std::int32_t count = static_cast<std::int32_t>(2 * TotalSamples);
    const std::int32_t status = Host->MeasurementDevice().KOVA8_ProcessData(
        &Host->MeasurementDescriptor(), RcvBuffer.get(), Data.get(), &count, 1);
    return status == 0 && count == static_cast<std::int32_t>(TotalSamples);
}

bool TMainThread::ComputeValues() {
    Values.fill(0.0);
    if (Terminated())
        return false;
    for (std::size_t i = 0; i < LogicalIndex.size(); ++i) {
        if (LogicalIndex[i] < 0)
            continue;
        GatherChannel(Data.get(), ActiveChannels, SamplesPerChannel,
                      static_cast<std::uint32_t>(LogicalIndex[i]), DataPerChannel.get());
        if (Terminated() || ErrorFlag)
            return false;
        Values[i] = WeightedMean(DataPerChannel.get(), Window.get(), SamplesPerChannel, Normaliser);
        if (Terminated() || ErrorFlag)
            return false;
    }
    return true;
}

void TMainThread::SyncShowValues() {
    // A stop under way may let other handlers change the channels before the
    // worker sees it: a run being stopped shows nothing more.
    if (Terminated())
        return;
    Host->ShowChannelValues(Values, RangeIndexAtStart);
}

void TMainThread::SyncShowLamps() {
    // Also for a run being stopped: SyncShowValues has turned every lamp off,
    // and the enabled channels light again whenever the stop came. Not every
    // stop holds the busy flag (the Escape key's does not, and a channel box
    // changed while a stop waits changes at once), so the boxes may already
    // differ from the run's: the lamps follow the boxes as they are.
    Host->ShowChannelLamps();
}

void TMainThread::SyncMeasurementFinished() {
    Host->ShowMeasurementFinished();
    FreeBuffers();
}

void TMainThread::FreeBuffers() {
    RcvBuffer.reset();
    Data.reset();
    DataPerChannel.reset();
    Window.reset();
}
