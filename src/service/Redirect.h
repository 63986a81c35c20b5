// Where a redirect leads: the Location of a 3xx reply, read against the address that gave
// it. Only http and https are followed, and never from https down to http.
//
// Threads: any; a plain function.
#pragma once

#include <optional>
#include <string>

namespace WebAPI {

// Whether `status` asks the client to go elsewhere (301, 302, 303, 307, 308).
bool isRedirect(long status);

// The address that `location` names, read against `from` (both absolute or relative
// forms); nullopt with *why set ("insecure redirect", "redirect to an unsupported address")
// when it cannot be followed.
std::optional<std::string> redirectTarget(const std::string& from, const std::string& location,
                                          std::string* why);

}  // namespace WebAPI
