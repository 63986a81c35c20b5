/*
 * Both functions only format a path; whether a resource exists under it is not checked.
 */
#include "NetphoneResources.h"

namespace netphone::resources {

QString imagePath(const QString& name) {
    return QStringLiteral(":/images/%1.png").arg(name);
}

QString keyTonePath(int tag) {
    return QStringLiteral(":/sounds/%1_mus.mp3").arg(tag);
}

}  // namespace netphone::resources
