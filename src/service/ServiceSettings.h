// What the service client reads and writes in the settings store and the preferences
// store, in one place.
//
// Threads: any; the stores underneath are thread-safe.
#pragma once

#include <QJsonValue>
#include <QString>

#include "PreferencesStore.h"

namespace WebAPI::settings {

QString currentDomain();
QString authorizeToken();
QString authorizeUserId();
QString userName();
QString password();
QString pushToken();
QString authmethod();

// Settings written while the returned batch lives on this thread reach the preferences
// file in one write when it ends.
[[nodiscard]] PreferencesStore::Batch batchWrites();

// Login and registration results. A JSON value is handed over as the reader gives it;
// an undefined value stands for an absent field.
void setAuthorizeUserId(const QJsonValue& value);
void setAuthorizeToken(const QJsonValue& value);
void saveShowMe(int value);
void saveShowDomain(int value);
void setDialTips(const QJsonValue& value);
void setAuthmethod(const QString& value);
void setDisplayPrice(const QString& value);
void setGiveAppraise(int value);
void setBindPhone(const QJsonValue& value);
void saveDisplay(int value);
void saveContinueDisplay(int value);

// Reply-cache entries, kept in the preferences store under keys of their own. The
// setter persists before it returns.
QString cachedText(const QString& key);
void storeCachedText(const QString& key, const QString& value);

}  // namespace WebAPI::settings
