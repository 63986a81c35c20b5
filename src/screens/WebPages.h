// The pages of the service's web site that the screens open or copy: below the site of
// the preferences (this run's service unless NETPHONE_WEB_SITE names a site).
//
// Threads: any; each reads the preferences.
#pragma once

#include <QString>

namespace WebPages {

QString rechargeUrl();     // the top-up page: the More page's row, the low-balance link
QString phoneClientUrl();  // the phone client's page
QString downloadUrl();     // the download page, copied by the More page
QString webSiteUrl();      // the site itself: the caller-ID screen's link

}  // namespace WebPages
