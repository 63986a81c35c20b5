#pragma once
// Paths of the images and key tones compiled into netphone_resources. Any thread.

#include <QString>

namespace netphone::resources {

// ":/images/NAME.png"; on a HiDPI screen Qt picks "NAME@2x.png" beside it.
QString imagePath(const QString& name);

// ":/sounds/N_mus.mp3", the tone of the keypad key with tag N (1-9 the digits, 10 "*",
// 11 "0", 12 "#").
QString keyTonePath(int tag);

}  // namespace netphone::resources
