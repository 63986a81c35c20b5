/*
 * Builds the site's page addresses by appending a fixed path to the web site setting, which is
 * read afresh on each call.
 */
#include "WebPages.h"

#include "UserInfoManager.h"

namespace WebPages {

namespace {

QString sitePage(const char* path) {
    return UserInfoManager::sharedInstance()->getWebSite() + QLatin1String(path);
}

}  // namespace

QString rechargeUrl() {
    return sitePage("/pay/");
}

QString phoneClientUrl() {
    return sitePage("/mobile/");
}

QString downloadUrl() {
    return sitePage("/download/");
}

QString webSiteUrl() {
    return sitePage("/");
}

}  // namespace WebPages
