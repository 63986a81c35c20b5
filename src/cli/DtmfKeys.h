// The keys that `call --dtmf KEYS` sends once the call is established: digits, "*" and
// "#", with "," for a pause of one second. The first key goes as the call is established
// (after the pauses KEYS starts with, if any); each next one 200 ms after the one before,
// or, when pauses stand between them, one second for each pause instead of the 200 ms:
// "1,,2" sends 2 two seconds after 1, ",,1234#" waits two seconds, then sends 1 and the
// rest 200 ms apart. Pauses after the last key send nothing.
//
// Threads: any (plain functions).
#pragma once

#include <QString>
#include <QtGlobal>
#include <vector>

namespace Cli {

constexpr qint64 kDtmfGapMs = 200;
constexpr qint64 kDtmfPauseMs = 1000;
constexpr char kDtmfPause = ',';

// One key and when it goes, in milliseconds after "established".
struct TimedKey {
    char key;
    qint64 atMs;
    bool operator==(const TimedKey&) const = default;
};

// Empty when `keys` holds at least one character and every one is a key or a pause; else
// the problem, naming the first character that is neither and its position (from 1).
QString checkDtmfKeys(const QString& keys);

// The keys of a checked text with their times, in order.
std::vector<TimedKey> dtmfSchedule(const QString& keys);

}  // namespace Cli
