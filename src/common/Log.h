// The diagnostic log: free-text lines to syslog, and to stderr or, once diagLogToFile has
// named one, to a file of their own (rotated by size, a few old files kept).
//
// Threads: any. Never pass a password, token, digest or whole request body.
// Formatting uses a fixed stack buffer (lines are cut at 1023 bytes), so the
// functions do not allocate; they do make system calls, so keep them off the
// audio callbacks.
#pragma once

#include <functional>
#include <string_view>

void diagLog(std::string_view line);
void diagLogf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Silences stderr output (syslog is still written); tests and quiet tools use it.
void diagLogSetStderr(bool enabled);

// From now on the lines go to the file at `path` (appended; created with its folder, mode
// 0600) instead of stderr. When a line would take the file past `maxBytes`, it is renamed
// to path.1 (path.1 to path.2, ...; `keep` old files are kept) and a new one started.
// A link found at `path` is never followed: it, or anything there that is not a regular
// file of the user's with no other name, is moved aside as path.corrupt-<UTC time> (said
// once, as a warning) and a new file made; an existing file is made 0600.
// False, and the lines stay on stderr, when the file cannot be opened.
bool diagLogToFile(const char* path, long maxBytes, int keep);

// Runs `work` and puts what libraries printed to stderr meanwhile (the sound libraries'
// device probing) into the log, line by line: into the file when the log goes to one, else
// back to stderr as before. Not for the real-time audio path.
void diagLogLibraryOutput(const std::function<void()>& work);

// A line the user must see even when the log goes to a file: written to the log and to
// stderr.
void diagWarn(std::string_view line);
