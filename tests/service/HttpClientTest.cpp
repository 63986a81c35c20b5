// The HTTP client against hand-written replies on loopback: how a reply is framed
// (length, chunks, the end of the stream), interim replies, and each kind of broken or
// oversized reply; the request on the wire; addresses it refuses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "EventWait.h"
#include "HttpClient.h"
#include "Redirect.h"
#include "ServiceHarness.h"
#include "TestNames.h"
#include "WireRecorder.h"

using namespace WebAPI;

namespace {

// The client needs an application object; every test of this program gets it here.
class AppEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { testsupport::app(); }
};
const auto* const kApp = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// Sends one request through the client and returns what it made of the answer. The method is left
// at the default of HttpRequest, which RequestOnTheWire shows to be GET. The ten-second timeout is
// for replies whose end the client fails to notice.
HttpResponse get(const WireRecorder& server, const std::string& path = "/x") {
    HttpRequest request;
    request.url = server.baseUrl().toStdString() + path;
    request.timeoutSeconds = 10;
    return httpPerform(request);
}

std::string peerOf(const WireRecorder& server) {
    return server.baseUrl().mid(7).toStdString();  // without "http://"
}

struct ReplyCase {
    const char* name;
    std::string raw;
    long status;          // 0: no usable reply
    std::string body;     // when status is not 0
    std::string failure;  // the peer replaces "PEER"; empty: no failure
    // Another failure that the network stack may give instead, as the close and the bytes
    // before it reach it (a busy machine's timing); empty: none.
    std::string orFailure = "";
};

// Chunk sizes are hexadecimal on the wire, so the 4194304 bytes of kBig are announced as 400000.
std::string chunks(std::size_t size) {
    std::ostringstream out;
    out << std::hex << size;
    return out.str();
}

// Exactly 4 MiB, the largest body the client accepts. It has to stay above kReplyCases, whose
// entries copy it during their initialisation: within one source file that runs in the order of
// definition.
const std::string kBig(4u * 1024u * 1024u, 'x');

const ReplyCase kReplyCases[] = {
    {"ContentLength", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 200, "hello", ""},
    {"ChunksWithExtensionAndTrailer",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n6\r\n world\r\n0\r\n"
     "X-Trailer: 1\r\n\r\n",
     200, "hello world", ""},
    {"EndOfStream", "HTTP/1.0 200 OK\r\n\r\nto the end", 200, "to the end", ""},
    {"InterimReplyPassedOver",
     "HTTP/1.1 100 Continue\r\nX-Early: 1\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
     200, "ok", ""},
    {"NotModifiedHasNoBody", "HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n", 304, "",
     ""},
    {"ErrorStatusIsAReply", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone", 404, "gone",
     "PEER answered HTTP status 404"},
    {"ExactlyTheLargestBody",
     "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBig.size()) + "\r\n\r\n" + kBig, 200,
     kBig, ""},
    {"LengthOverTheLimit", "HTTP/1.1 200 OK\r\nContent-Length: 4194305\r\n\r\n", 0, "",
     "the reply from PEER is larger than 4 MiB"},
    {"ChunksOverTheLimit",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks(kBig.size()) + "\r\n" + kBig +
         "\r\n1\r\nx\r\n0\r\n\r\n",
     0, "", "the reply from PEER is larger than 4 MiB"},
    {"StreamOverTheLimit", "HTTP/1.0 200 OK\r\n\r\n" + kBig + "x", 0, "",
     "the reply from PEER is larger than 4 MiB"},
    {"NothingAtAll", "", 0, "", "PEER closed the connection without a reply"},
    // A reply whose head never ends, or that has no status line, reads as no reply at all.
    {"EndsInTheHead", "HTTP/1.1 200 OK\r\nContent-Le", 0, "",
     "PEER closed the connection without a reply"},
    {"ShorterThanItsLength", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", 0, "",
     "the request to PEER failed (the reply ended early)"},
    {"EndsBetweenChunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", 0,
     "", "the request to PEER failed (the reply ended early)"},
    {"NoStatusLine", "hello there\r\n\r\n", 0, "", "PEER closed the connection without a reply"},
    {"StatusNotANumber", "HTTP/1.1 2x0 OK\r\n\r\n", 0, "",
     "PEER closed the connection without a reply"},
    {"StatusOfTwoDigits", "HTTP/1.0 30\nLast-Modified: x\r\n\r\n", 0, "",
     "the request to PEER failed (malformed reply)"},
    {"TwoDifferentLengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc",
     0, "", "the request to PEER failed (malformed reply)"},
    {"LengthNotANumber", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", 0, "",
     "the request to PEER failed (malformed reply)"},
    // A chunk size that is no number leaves the reply unfinished until the time is up, or
    // until the close is seen.
    {"ChunkSizeNotHex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 0, "",
     "no reply from PEER within 10 s", "the request to PEER failed (the reply ended early)"},
    // A chunk longer than its size: the network stack takes the size and passes over
    // the rest of the line.
    {"ChunkLongerThanItsSize",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n", 200, "ab", ""},
    {"HeadOverTheLimitInSeveralFields",
     "HTTP/1.1 200 OK\r\nX-A: " + std::string(40u * 1024u, 'a') +
         "\r\nX-B: " + std::string(40u * 1024u, 'b') + "\r\nX-C: " + std::string(40u * 1024u, 'c') +
         "\r\nContent-Length: 2\r\n\r\nok",
     0, "", "the request to PEER failed (malformed reply)"},
    // One field past 100 KiB is left out by the network stack itself; the reply stands.
    {"OneFieldOverTheLimit",
     "HTTP/1.1 200 OK\r\nX-Long: " + std::string(101u * 1024u, 'a') +
         "\r\nContent-Length: 2\r\n\r\nok",
     200, "ok", ""},
};

class ReplyFraming : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyFraming, GivesTheBodyOrSaysWhy) {
    const ReplyCase& c = GetParam();
    WireRecorder server(WireRecorder::Reply{200, "", "", c.raw});
    const HttpResponse response = get(server);
    // A chunked reply cut off between two chunks: the network stack takes it as ended early,
    // or as whole when the close reaches it just after the last chunk it read (a busy
    // machine's timing). Either way nothing past the cut is taken.
    if (std::string(c.name) == "EndsBetweenChunks" && response.status == 200) {
        EXPECT_EQ(response.body, "hello");
        return;
    }
    EXPECT_EQ(response.status, c.status);
    if (c.status != 0) {
        EXPECT_EQ(response.body, c.body);
    }
    const auto named = [&](std::string failure) {
        if (const auto at = failure.find("PEER"); at != std::string::npos)
            failure.replace(at, 4, peerOf(server));
        return failure;
    };
    if (!c.orFailure.empty() && lastFailure() == named(c.orFailure)) return;
    EXPECT_EQ(lastFailure(), named(c.failure));
}

INSTANTIATE_TEST_SUITE_P(Replies, ReplyFraming, ::testing::ValuesIn(kReplyCases),
                         testsupport::ByName());

TEST(HttpClient, HeadersInLowerCaseAFieldGivenTwiceJoined) {
    WireRecorder server(WireRecorder::Reply{
        200, "", "",
        std::string("HTTP/1.1 200 OK\r\n"
                    "Last-Modified:  Mon, 01 Jan 2024 \r\nX-Twice: one\r\nx-twice: two\r\n"
                    "Content-Length: 0\r\n\r\n")});
    const HttpResponse response = get(server);
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(response.header("last-modified"), "Mon, 01 Jan 2024");
    EXPECT_EQ(response.header("x-twice"), "one, two");

    // A header line without a colon: the network stack drops the whole header block and
    // keeps the reply.
    server.setReply(WireRecorder::Reply{
        200, "", "",
        std::string("HTTP/1.1 200 OK\r\nLast-Modified: Mon, 01 Jan 2024\r\nno colon here\r\n"
                    "Content-Length: 2\r\n\r\nok")});
    const HttpResponse broken = get(server);
    EXPECT_EQ(broken.status, 200);
    EXPECT_EQ(broken.body, "ok");
    EXPECT_EQ(broken.header("last-modified"), "");
}

TEST(HttpClient, RequestOnTheWire) {
    WireRecorder server("{}");
    HttpRequest post;
    post.method = "POST";
    post.url = server.baseUrl().toStdString() + "/api/login.php?a=1#fragment";
    post.body = "x=1&y=2";
    // One header that is valid though empty, two that cannot be sent as they are, and a length
    // that contradicts the body. A line break inside a value would start a second header line, and
    // a header name cannot hold a space.
    post.headers = {{"User-Agent", "tester"},
                    {"X-Empty", ""},
                    {"X-Injected", "a\r\nX-Evil: 1"},
                    {"Bad Name", "v"},
                    {"Content-Length", "999"}};
    ASSERT_EQ(httpPerform(post).status, 200);
    HttpRequest getWithHost;
    getWithHost.url = server.baseUrl().toStdString();
    getWithHost.headers = {{"Host", "example.test"}};
    ASSERT_EQ(httpPerform(getWithHost).status, 200);

    const auto requests = server.requests();
    // Guards the indexing below; the requests are kept in the order they were sent.
    ASSERT_EQ(requests.size(), 2u);
    const RecordedRequest& p = requests[0];
    EXPECT_EQ(p.method, "POST");
    // The query is sent, the fragment is not: it has meaning only on the client's side.
    EXPECT_EQ(p.path, "/api/login.php?a=1");
    EXPECT_EQ(p.body, "x=1&y=2");
    EXPECT_EQ(p.header("Host"), peerOf(server));
    EXPECT_EQ(p.header("User-Agent"), "tester");
    EXPECT_TRUE(p.hasHeader("X-Empty"));
    EXPECT_EQ(p.header("X-Empty"), "");
    // The header is dropped whole, not cut at the line break, so neither its name nor the text
    // after the break arrives.
    EXPECT_FALSE(p.hasHeader("X-Injected"));
    EXPECT_FALSE(p.hasHeader("X-Evil"));
    EXPECT_FALSE(p.hasHeader("Bad Name"));
    // The client counts the body itself, "x=1&y=2" being 7 bytes, and the caller's 999 loses.
    EXPECT_EQ(p.header("Content-Length"), "7");
    EXPECT_EQ(p.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_FALSE(p.hasHeader("Expect"));
    const RecordedRequest& g = requests[1];
    EXPECT_EQ(g.method, "GET");
    // The address had no path at all, and a request line needs one.
    EXPECT_EQ(g.path, "/");
    // Unlike the length, a Host given by the caller replaces the one derived from the address.
    EXPECT_EQ(g.header("Host"), "example.test");
    EXPECT_FALSE(g.hasHeader("Content-Length"));
}

// In order: a foreign scheme, no scheme, no host, a port above 65535, a port with a letter, user
// information, an unclosed bracket and a space in the path. The failure quotes the address as
// given, so a caller can see which setting is wrong.
TEST(HttpClient, AddressesItCannotUse) {
    const struct {
        std::string url;
        std::string why;
    } cases[] = {
        {"ftp://127.0.0.1/x", "unsupported protocol"},
        {"127.0.0.1:8080/x", "URL using bad/illegal format or missing URL"},
        {"http://", "URL using bad/illegal format or missing URL"},
        {"http://127.0.0.1:99999/", "URL using bad/illegal format or missing URL"},
        {"http://127.0.0.1:80x/", "URL using bad/illegal format or missing URL"},
        {"http://user@127.0.0.1/", "URL using bad/illegal format or missing URL"},
        {"http://[::1/", "URL using bad/illegal format or missing URL"},
        {"http://127.0.0.1/a b", "URL using bad/illegal format or missing URL"},
    };
    for (const auto& c : cases) {
        HttpRequest request;
        request.url = c.url;
        EXPECT_EQ(httpPerform(request).status, 0) << c.url;
        EXPECT_EQ(lastFailure(), "cannot use the address " + c.url + " (" + c.why + ")");
    }
}

TEST(HttpClient, ClosedPort) {
    int port = 0;
    const int fd = listenOnLoopback(&port);  // a port that was free a moment ago
    ASSERT_GE(fd, 0);
    close(fd);
    HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/";
    EXPECT_EQ(httpPerform(request).status, 0);
    EXPECT_EQ(lastFailure(),
              "cannot connect to 127.0.0.1:" + std::to_string(port) + " (connection refused)");
}

bool tlsLibraryMapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("/libqopensslbackend") != std::string::npos) return true;
    return false;
}

// Plain http never loads the TLS library (some megabytes of memory); https does.
TEST(HttpClient, PlainHttpLeavesTlsUnloadedHttpsToAClosedPortLoadsIt) {
    ASSERT_FALSE(tlsLibraryMapped());
    WireRecorder server("{}");
    ASSERT_EQ(get(server).status, 200);
    EXPECT_FALSE(tlsLibraryMapped());

    int port = 0;
    const int fd = listenOnLoopback(&port);
    ASSERT_GE(fd, 0);
    close(fd);
    HttpRequest request;
    request.url = "https://127.0.0.1:" + std::to_string(port) + "/";
    request.timeoutSeconds = 10;
    EXPECT_EQ(httpPerform(request).status, 0);
    EXPECT_EQ(lastFailure(),
              "cannot connect to 127.0.0.1:" + std::to_string(port) + " (connection refused)");
    EXPECT_TRUE(tlsLibraryMapped());
}

}  // namespace

namespace {

// Redirects: none for the service's requests (the 3xx is the reply), up to the given
// number for the bulletin picture, never from https down to http.
TEST(HttpClient, RedirectsAreFollowedOnlyWhenAskedAndOnlySoFar) {
    CannedHttpServer canned([](const RecordedRequest& r) {
        // /hop/N redirects to /hop/N-1; /hop/0 is the picture.
        const int n = std::atoi(r.path.substr(r.path.rfind('/') + 1).c_str());
        if (n < 0) return CannedHttpServer::Reply{302, "", {{"Location", "ftp://x.test/p"}}};
        if (n == 0) return CannedHttpServer::Reply{200, "picture", {}};
        return CannedHttpServer::Reply{302, "", {{"Location", "/hop/" + std::to_string(n - 1)}}};
    });
    const std::string base = canned.baseUrl().toStdString();
    const std::string peer = canned.baseUrl().mid(7).toStdString();
    const struct {
        const char* name;
        int hops, maxRedirects;
        long status;
        std::string body, failure;
    } cases[] = {
        {"ServiceRequestGetsThe302", 1, 0, 302, "", peer + " answered HTTP status 302"},
        {"ThreeFollowed", 3, 3, 200, "picture", ""},
        {"FourAreTooMany", 4, 3, 0, "", "the request to " + peer + " failed (too many redirects)"},
        {"ToAnotherScheme", -1, 3, 0, "",
         "the request to " + peer + " failed (redirect to an unsupported address)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request;
        request.url = base + "/hop/" + std::to_string(c.hops);
        request.maxRedirects = c.maxRedirects;
        const HttpResponse response = httpPerform(request);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.body);
        EXPECT_EQ(lastFailure().substr(0, c.failure.size()), c.failure);
    }
}

// A 303 after a POST goes on as a GET without the body; a 307 keeps both.
TEST(HttpClient, RedirectAfterAPostKeepsOrDropsTheBodyByStatus) {
    for (const int status : {303, 307}) {
        SCOPED_TRACE(status);
        CannedHttpServer canned([status](const RecordedRequest& r) {
            if (r.path == "/form")
                return CannedHttpServer::Reply{status, "", {{"Location", "/done"}}};
            return CannedHttpServer::Reply{200, "done", {}};
        });
        HttpRequest request;
        request.method = "POST";
        request.url = canned.baseUrl().toStdString() + "/form";
        request.body = "a=1";
        request.maxRedirects = 1;
        const HttpResponse response = httpPerform(request);
        EXPECT_EQ(response.status, 200) << lastFailure();
        const std::vector<RecordedRequest> seen = canned.requests();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1].path, "/done");
        EXPECT_EQ(seen[1].method, status == 303 ? "GET" : "POST");
        EXPECT_EQ(seen[1].body, status == 303 ? "" : "a=1");
    }
}

// Where a Location leads, read against the address that gave it.
TEST(Redirect, TargetIsReadAgainstTheAddressAndNeverGoesDownToHttp) {
    const struct {
        const char *from, *location, *target, *why;
    } cases[] = {
        {"http://a.test:8080/x/y", "/hop/1", "http://a.test:8080/hop/1", ""},
        {"http://a.test/x/y?q=1", "pic.png", "http://a.test/x/pic.png", ""},
        {"http://a.test/x", "http://b.test/p", "http://b.test/p", ""},
        {"http://a.test/x", "https://b.test/p", "https://b.test/p", ""},
        {"https://a.test/x", "https://b.test/p", "https://b.test/p", ""},
        {"https://a.test/x", "//b.test/p", "https://b.test/p", ""},
        {"http://a.test/x", "/p#part", "http://a.test/p", ""},
        {"http://a.test/x", "/a b", "http://a.test/a%20b", ""},
        {"https://a.test/x", "http://b.test/p", "", "insecure redirect"},
        {"https://a.test/x", "HTTP://a.test/p", "", "insecure redirect"},
        {"http://a.test/x", "ftp://b.test/p", "", "redirect to an unsupported address"},
        {"http://a.test/x", "javascript:alert(1)", "", "redirect to an unsupported address"},
        {"http://a.test/x", "file:///etc/passwd", "", "redirect to an unsupported address"},
        {"http://a.test/x", "", "", "redirect to an unsupported address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " + " + c.location);
        std::string why;
        const std::optional<std::string> target = redirectTarget(c.from, c.location, &why);
        EXPECT_EQ(target.value_or(""), c.target);
        EXPECT_EQ(why, c.why);
    }
}

}  // namespace
