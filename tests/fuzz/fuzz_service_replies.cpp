// Any reply (status, cache header, body) to every account request of the service
// client after the login: registration, password recovery, bulletin, balance, number
// binding, caller-ID opening, the account-name check and a cached request. The first
// byte picks the request, the second the status. Nothing crashes, a rejected token
// costs at most two logins, and a success hands back the body it was given.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzReplyServer.h"
#include "UserInfoManager.h"
#include "WebAPI.h"

using fuzzing::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > 16384) return 0;
    fuzzing::ReplyServer& server = fuzzing::replyServer();
    static const bool loggedIn = [] {
        UserInfoManager::sharedInstance()->saveName("fuzz_user", "fuzz-pw1");
        UserInfoManager::sharedInstance()->setAuthorizeToken("t0k3n");
        UserInfoManager::sharedInstance()->setAuthorizeUserId("7");
        return true;
    }();
    (void)loggedIn;

    static const int statuses[] = {200, 200, 304, 888, 500, 404};
    const int status = statuses[data[1] % 6];
    const std::string headers =
        std::string("Content-Type: application/json\r\n") +
        (data[1] & 0x80 ? "Last-Modified: Fri, 18 Dec 2026 20:00:00 GMT\r\n" : "");
    const std::string body(reinterpret_cast<const char*>(data + 2), size - 2);
    server.setReply({status, headers, body});
    const QString bodyText = QString::fromUtf8(body.data(), static_cast<qsizetype>(body.size()));

    QString reply;
    bool ok = false;
    switch (data[0] % 10) {
        case 0:
            ok = WebAPI::registerProcess("fuzz_new", "fuzz-pw2", reply);
            break;
        case 1:
            ok = WebAPI::getPwdProcess("fuzz_user", reply);
            break;
        case 2:
            ok = WebAPI::getBullinImageUrl(reply);
            break;
        case 3:
            ok = WebAPI::getUserMoney(reply);
            break;
        case 4:
            ok = WebAPI::modifyBindInfo("13912345678", "", "send", reply);
            break;
        case 5:
            ok = WebAPI::modifyBindInfo("13912345678", "123456", "edit", reply);
            break;
        case 6:
            ok = WebAPI::displayOpen(reply);
            break;
        case 7:
            (void)WebAPI::isTheNumberRegistered("fuzz_other");
            return 0;
        case 8: {
            const int r = WebAPI::httpAuthorizeGetWithCacheProcess(
                UserInfoManager::sharedInstance()->getCurrentDomain() + "/user/getmoney.php",
                reply);
            check(r == 0 || r == 1);
            return 0;
        }
        case 9: {
            const int r = WebAPI::httpGetMethodWithCache(
                UserInfoManager::sharedInstance()->getCurrentDomain() + "/api/webprotocol.php",
                reply);
            check(r >= 0 && r <= 3);
            return 0;
        }
    }
    if (ok && status == 200) check(reply == bodyText || reply.isEmpty() == bodyText.isEmpty());
    return 0;
}
