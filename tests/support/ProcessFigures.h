// CPU time of this process or of another one, for the tests and benches that report it.
// Called from any thread.
#pragma once

#include <sys/types.h>

namespace testsupport {

// Seconds of CPU (user and system) this process has used.
double cpuSeconds();

// Seconds of CPU (user and system) the process `pid` has used; -1 when it cannot be read.
double cpuSecondsOf(pid_t pid);

}  // namespace testsupport
