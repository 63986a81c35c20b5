// Any bytes as the whole reply to one HTTP request (status line, header block and body as
// they come off the wire, framing included), read by the network stack through the client's
// bounds. Nothing crashes or hangs past the request's time; a reply is given only with a
// status, and otherwise the failure is said; no body is larger than the limit.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzReplyServer.h"
#include "HttpClient.h"

using fuzzing::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    fuzzing::ReplyServer& server = fuzzing::replyServer();
    fuzzing::ReplyServer::Reply reply;
    reply.raw = std::string(reinterpret_cast<const char*>(data), size);
    server.setReply(reply);
    WebAPI::HttpRequest request;
    request.url = server.baseUrl().toStdString() + "/x";
    request.timeoutSeconds = 5;
    const WebAPI::HttpResponse response = WebAPI::httpPerform(request);
    check(response.body.size() <= WebAPI::kMaxReplyBytes);
    if (response.status == 0) {
        check(response.body.empty() && response.headers.empty());
        check(!WebAPI::lastFailure().empty());
    } else {
        check(response.status >= 100 && response.status <= 999);
    }
    return 0;
}
