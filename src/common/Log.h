// The diagnostic log: free-text lines to stderr and syslog.
//
// Threads: any. Never pass a password, token, digest or whole request body.
// Formatting uses a fixed stack buffer (lines are cut at 1023 bytes), so the
// functions do not allocate; they do make system calls, so keep them off the
// audio callbacks.
#pragma once

#include <string_view>

void diagLog(std::string_view line);
void diagLogf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Silences stderr output (syslog is still written); tests and quiet tools use it.
void diagLogSetStderr(bool enabled);
