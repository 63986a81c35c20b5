// The service's static content: the agreement page, the web site pages and the
// bulletin image.
//
// Threads: any (the content is built once and then only read).
#pragma once

#include <string>

namespace WebPages {

std::string agreementPage();
// page: "" (home), "pay", "mobile", "download"; empty text for an unknown page.
std::string sitePage(const std::string& page);
// A PNG image (300 x 120) drawn at start-up.
const std::string& bulletinImage();

}  // namespace WebPages
