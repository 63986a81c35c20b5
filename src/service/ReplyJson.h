// Reading the service's JSON replies.
//
// Threads: any.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

#include "PreferencesStore.h"

namespace WebAPI::json {

// The object of a reply text; no value when the text is no JSON object.
std::optional<QJsonObject> parseObject(const QString& text);

// Integer value of a number or of a text that spells one (leading spaces, sign and
// digits; 0 for a text that spells none); no value for an absent field or another kind.
std::optional<int> intValue(const QJsonValue& value);

// Integer that a text spells, as above.
int intOfText(const QString& text);

// Text value of a text field; null for an absent field; the text of a number as
// storedValue gives it.
QString textValue(const QJsonValue& value);

// A field as the settings store keeps it unchanged: a text as it is, an integer exact
// (to 64 bits), a boolean as a boolean, any other number as its shortest text that reads
// back as the same double. No value for an absent field, null, a list or an object.
std::optional<PreferencesStore::Value> storedValue(const QJsonValue& value);

}  // namespace WebAPI::json
