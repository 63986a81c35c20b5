// The diagnostic log: free-text lines to syslog, and to stderr or, once diagLogToFile has
// named one, to a file of their own (rotated by size, a few old files kept).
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

// From now on the lines go to the file at `path` (appended; created with its folder, mode
// 0600) instead of stderr. When a line would take the file past `maxBytes`, it is renamed
// to path.1 (path.1 to path.2, ...; `keep` old files are kept) and a new one started.
// False, and the lines stay on stderr, when the file cannot be opened.
bool diagLogToFile(const char* path, long maxBytes, int keep);

// While one lives, what libraries write to stderr themselves (the sound libraries' device
// probing) goes into the log file instead, when the log goes to one; otherwise it does
// nothing. For short stretches on one thread (another thread's stderr output meanwhile
// lands in the file too).
class DiagStderrToLog {
  public:
    DiagStderrToLog();
    ~DiagStderrToLog();
    DiagStderrToLog(const DiagStderrToLog&) = delete;
    DiagStderrToLog& operator=(const DiagStderrToLog&) = delete;

  private:
    int m_saved = -1;
};

// A line the user must see even when the log goes to a file: written to the log and to
// stderr.
void diagWarn(std::string_view line);
