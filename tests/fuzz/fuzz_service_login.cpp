// Any reply body to the login request, stored into a throw-away settings store: the
// request succeeds only on a well-formed success reply, and the store stays readable.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzReplyServer.h"
#include "UserInfoManager.h"
#include "WebAPI.h"

using fuzzing::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 16384) return 0;
    fuzzing::ReplyServer& server = fuzzing::replyServer();
    const std::string body(reinterpret_cast<const char*>(data), size);
    server.setReply({200, "Content-Type: application/json\r\n", body});

    QString reply;
    const bool ok = WebAPI::loginProcess("fuzz_user", "fuzz-pw1", 1, 1, 1, reply);
    if (ok) {
        check(reply == QString::fromUtf8(body.data(), static_cast<qsizetype>(body.size())));
        check(WebAPI::isCorrectServerJsonString(reply));
    }
    UserInfoManager& store = *UserInfoManager::sharedInstance();
    (void)store.getAuthorizeToken();
    (void)store.getAuthorizeUserId();
    return 0;
}
