// What Linux tells of a running process in /proc, for the tests and the benchmarks that
// watch a server or a recorder for leaks and for its cost. Each reader gives 0 when the
// process is gone or the file cannot be read.
#pragma once

#include <sys/types.h>

namespace kovatest {

// Resident memory (VmRSS), in kB.
long ResidentKb(pid_t pid);
// Threads of the process.
int ThreadCount(pid_t pid);
// Open file descriptors.
int OpenFdCount(pid_t pid);
// Processor time spent so far, user and system, in seconds.
double CpuSeconds(pid_t pid);

} // namespace kovatest
