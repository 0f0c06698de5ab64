// kova8-record: records a KOVA8's per-block channel statistics as CSV.

#include "acquisition/sinks/messages.h"
#include "device/kovadevice.h"
#include "platform/decimal.h"
#include "recorder/modulelookup.h"
#include "recorder/recorderoptions.h"
#include "recorder/recording.h"

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::atomic<bool> stopRequested{false};

extern "C" void RequestStop(int) {
    stopRequested = true;
}

// A signal the caller chose to ignore stays ignored: nohup leaves SIGHUP so,
// and a shell starts a background job with SIGINT so.
void StopOnUnlessIgnored(int signo, const struct sigaction &action) {
    struct sigaction inherited {};
    if (sigaction(signo, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
        return;
    sigaction(signo, &action, nullptr);
}

void InstallSignals() {
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    StopOnUnlessIgnored(SIGINT, action);
    sigaction(SIGTERM, &action, nullptr);
    // A closed SSH session ends the run as SIGTERM does: rows whole, module closed.
    StopOnUnlessIgnored(SIGHUP, action);
    // A closed pipe or a file-size limit is a write error we report, not a death.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

// An argument as a POSIX shell reads it back.
std::string ShellQuoted(const std::string &arg) {
    if (!arg.empty() && arg.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789_-+=.,/:%@") == std::string::npos)
        return arg;
    std::string quoted = "'";
    for (char c : arg)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

} // namespace

int main(int argc, char **argv) {
    platform::SetDecimalSeparator('.');
    sinks::ChooseLanguageFromEnvironment();
    const recorder::TParseResult parsed =
        recorder::ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.Ok) {
        std::fprintf(stderr, "%s\n", parsed.Message.c_str());
        return recorder::kExitUsage;
    }
    for (const std::string &warning : parsed.Warnings)
        std::fprintf(stderr, "kova8-record: %s\n", warning.c_str());
    if (parsed.Options.Help) {
        std::fputs(recorder::UsageText().c_str(), stdout);
        return recorder::kExitOk;
    }
    if (parsed.Options.Version) {
        std::fputs(recorder::VersionText().c_str(), stdout);
        return recorder::kExitOk;
    }
    InstallSignals();
    TKovaApiDevice device;
    const recorder::TOptions &o = parsed.Options;
    // Rows on standard output share its terminal with a progress line; rows in a file do not.
    const bool rowsOnStdout =
        (o.Raw.empty() || !o.Output.empty()) && (o.Output.empty() || o.Output == "-");
    recorder::TStderrReporter reporter(o.Quiet, rowsOnStdout);
    if (parsed.Options.List)
        return recorder::ListModules(device, parsed.Options, reporter);
    std::string commandLine;
    for (int i = 0; i < argc; ++i) {
        if (i > 0)
            commandLine += ' ';
        commandLine += ShellQuoted(argv[i]);
    }
    const recorder::TRecordResult result =
        recorder::Record(device, parsed.Options, commandLine, stopRequested, reporter);
    if (result.Abandoned) {
        // A library call still waits in its time-out and holds the device: no
        // destructor may run under it.
        std::fflush(nullptr);
        std::_Exit(result.ExitCode);
    }
    return result.ExitCode;
}
