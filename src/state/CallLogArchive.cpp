#include "CallLogArchive.h"

namespace CallLogArchive {

QByteArray encode(const QList<CallRecord>&) {
    return {};
}

std::optional<QList<CallRecord>> decode(const QByteArray&) {
    return std::nullopt;
}

}  // namespace CallLogArchive
