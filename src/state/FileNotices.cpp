/*
 * Queues texts under one mutex; g_told keeps each text after take() empties g_pending, so a
 * repeated one is not queued again.
 */
#include "FileNotices.h"

#include <QSet>
#include <mutex>

namespace FileNotices {

namespace {
std::mutex g_lock;
QStringList g_pending;
QSet<QString> g_told;
}  // namespace

void post(const QString& text) {
    std::lock_guard lock(g_lock);
    if (g_told.contains(text)) return;
    g_told.insert(text);
    g_pending.append(text);
}

QStringList take() {
    std::lock_guard lock(g_lock);
    QStringList out;
    out.swap(g_pending);
    return out;
}

}  // namespace FileNotices
