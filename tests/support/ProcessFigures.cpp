/*
 * Measures processor time in seconds, user plus system: for the calling process through getrusage,
 * for another one by parsing its stat file under /proc, which counts in clock ticks.
 */
#include "ProcessFigures.h"

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace testsupport {

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double cpuSecondsOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold spaces and parentheses: the fields follow the last ')'.
    const auto close = text.rfind(')');
    // A file that cannot be read gives an empty text, so no ')' is found and the result is -1.
    if (close == std::string::npos || close + 2 > text.size()) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
    long long utime = 0, stime = 0;
    if (!(fields >> utime >> stime)) return -1;
    // At 100 ticks a second, 150 user and 50 system ticks give 2.0.
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

}  // namespace testsupport
