#pragma once
// Sets or removes an environment variable for a scope and puts back what was
// there before.

#include <QByteArray>
#include <QtGlobal>

class ScopedEnv {
public:
    // A null value removes the variable.
    ScopedEnv(const char *name, const QByteArray &value)
        : name_(name), wasSet_(qEnvironmentVariableIsSet(name)), previous_(qgetenv(name)) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedEnv() {
        if (wasSet_)
            qputenv(name_, previous_);
        else
            qunsetenv(name_);
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    const char *name_;
    bool wasSet_;
    QByteArray previous_;
};
