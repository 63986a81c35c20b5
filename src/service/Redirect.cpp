#include "Redirect.h"

#include <QString>
#include <QUrl>

namespace WebAPI {

bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<std::string> redirectTarget(const std::string& from, const std::string& location,
                                          std::string* why) {
    const QUrl base(QString::fromStdString(from), QUrl::TolerantMode);
    const QUrl said(
        QString::fromUtf8(location.data(), static_cast<qsizetype>(location.size())).trimmed(),
        QUrl::TolerantMode);
    const QUrl next = base.resolved(said);
    const QString scheme = next.scheme().toLower();
    if (location.empty() || !said.isValid() || !next.isValid() || next.host().isEmpty() ||
        (scheme != "http" && scheme != "https")) {
        *why = "redirect to an unsupported address";
        return std::nullopt;
    }
    if (base.scheme().toLower() == "https" && scheme == "http") {
        *why = "insecure redirect";
        return std::nullopt;
    }
    return next.adjusted(QUrl::RemoveFragment).toString(QUrl::FullyEncoded).toStdString();
}

}  // namespace WebAPI
