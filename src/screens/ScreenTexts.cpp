#include "ScreenTexts.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace ScreenTexts {

QString balanceText(const QString& balance) {
    // Before the first balance reply of an account there is no amount to show; a reply
    // that is no amount shows none either.
    static const QRegularExpression amount(QStringLiteral("^-?[0-9]{1,12}(\\.[0-9]{1,4})?$"));
    return QCoreApplication::translate("DialViewController", "%1元")
        .arg(amount.match(balance).hasMatch() ? balance : QStringLiteral("--"));
}

QString durationText(int32_t s) {
    return QString::asprintf("%02d:%02d:%02d", s / 3600, (s % 3600) / 60, s % 60);
}

}  // namespace ScreenTexts
