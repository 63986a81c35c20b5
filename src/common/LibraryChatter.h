// Catching what a library prints to standard error, for the few places where a library
// speaks there with no way to ask it not to: the text written to file descriptor 2 by any
// thread while `work` runs is kept in a memory file and handed back, not shown.
//
// Threads: any; captures are serialised by one process-wide lock (a capture inside a
// capture on the same thread nests). Not for the real-time audio path: it makes system
// calls and allocates.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace LibraryChatter {

// Runs `work` and returns what was written to standard error meanwhile. When standard
// error cannot be redirected, `work` still runs and its text goes where it always went.
std::string capture(const std::function<void()>& work);

// Runs `work` and writes back to standard error every line of what it printed there,
// except the lines that contain `dropped`.
void dropLine(std::string_view dropped, const std::function<void()>& work);

}  // namespace LibraryChatter
