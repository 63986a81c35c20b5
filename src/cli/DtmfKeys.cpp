/*
 * Checks the text of --dtmf and turns it into keys with send times. checkDtmfKeys() comes first
 * and reports what is wrong; dtmfSchedule() reports nothing and skips whatever is not a key.
 */
#include "DtmfKeys.h"

#include "FormText.h"
#include "Signalling.h"

namespace Cli {

QString checkDtmfKeys(const QString& keys) {
    if (keys.isEmpty())
        return QStringLiteral(
            "--dtmf needs at least one key: digits, \"*\", \"#\", and \",\" for a one-second "
            "pause");
    // Positions count characters, not UTF-16 units, so that they match what was typed.
    const QList<uint> characters = keys.toUcs4();
    for (qsizetype i = 0; i < characters.size(); ++i) {
        const char32_t c = characters[i];
        // The range test must come before the cast: U+0131 cut to one byte would pass as "1".
        if (c < 0x80 && (Signalling::isDtmfKey(char(c)) || c == U',')) continue;
        return QStringLiteral(
                   "--dtmf: character %1, %2, is not a key: give digits, \"*\", \"#\", and "
                   "\",\" for a one-second pause")
            .arg(i + 1)
            .arg(Session::characterName(c));
    }
    return {};
}

std::vector<TimedKey> dtmfSchedule(const QString& keys) {
    std::vector<TimedKey> schedule;
    qint64 at = 0;
    int pauses = 0;
    for (const QChar c : keys) {
        const char key = c.toLatin1();
        if (key == kDtmfPause) {
            ++pauses;
            continue;
        }
        if (!Signalling::isDtmfKey(key)) continue;
        // Pauses replace the gap instead of adding to it: "12,3" gives 0, 200 and 1200 ms. A first
        // key without pauses stays at 0.
        if (pauses > 0)
            at += pauses * kDtmfPauseMs;
        else if (!schedule.empty())
            at += kDtmfGapMs;
        schedule.push_back({key, at});
        pauses = 0;
    }
    return schedule;
}

}  // namespace Cli
