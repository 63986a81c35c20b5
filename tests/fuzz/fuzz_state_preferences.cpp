// Any bytes as the preferences file: the store opens with what it can read (or moves
// a damaged file aside and starts empty), answers every getter, and what it writes
// back reads back the same.
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QString>
#include <cstdint>
#include <cstdlib>

#include "PreferencesStore.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

const QString& folder() {
    static const QString dir = [] {
        const char* base = QDir("/dev/shm").exists() ? "/dev/shm" : "/tmp";
        QString d = QString("%1/netphone-fuzz-prefs-%2").arg(base).arg(getpid());
        QDir().mkpath(d);
        return d;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    QDir(folder()).removeRecursively();
    QDir().mkpath(folder());
    const QString path = folder() + "/preferences.json";
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return 0;
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }

    std::map<QString, PreferencesStore::Value> seen;
    {
        PreferencesStore store(path);
        for (const char* key : {"userName", "rememberPwd", "authorizeToken", "showMe", ""}) {
            (void)store.getString(key);
            (void)store.getInt64(key);
            (void)store.getBool(key);
        }
        if (!store.movedAsidePath().isEmpty()) check(QFile::exists(store.movedAsidePath()));
        // Whatever was read survives a rewrite.
        store.registerDefault("fuzzKey", PreferencesStore::Value(std::int64_t(7)));
        if (!store.flush()) return 0;
        for (const char* key : {"userName", "rememberPwd", "authorizeToken", "showMe", "fuzzKey"})
            if (auto v = store.value(key)) seen[key] = *v;
    }
    PreferencesStore again(path);
    check(again.movedAsidePath().isEmpty());
    for (const auto& [key, value] : seen) check(again.value(key) == value);
    return 0;
}
