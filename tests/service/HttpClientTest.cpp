// The HTTP client against hand-written replies on loopback: how a reply is framed
// (length, chunks, the end of the stream), interim replies, and each kind of broken or
// oversized reply; the request on the wire; addresses it refuses; and that plain http
// never loads libcurl, which https does.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "HttpClient.h"
#include "TestNames.h"
#include "WireRecorder.h"

using namespace WebAPI;

namespace {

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
    // Can go together with a status: the 404 case is a usable reply with a body and still leaves a
    // failure text.
    std::string failure;  // the peer replaces "PEER"; empty: no failure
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

// The size limit is tried with the three ways to frame a body. A declared length of 4194305 is
// refused although no body follows, chunks fail on their sum, 4194304 + 1, and a stream without a
// length fails on the byte after the limit. Ending early and being malformed are told apart: five
// bytes of a promised ten ended early, while a chunk of size 2 holding "abc" is malformed, because
// a line break must follow its second byte. The head has a limit of its own, which 101 KiB
// exceeds.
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
    {"EndsInTheHead", "HTTP/1.1 200 OK\r\nContent-Le", 0, "",
     "the request to PEER failed (the reply ended early)"},
    {"ShorterThanItsLength", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", 0, "",
     "the request to PEER failed (the reply ended early)"},
    {"EndsBetweenChunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", 0,
     "", "the request to PEER failed (the reply ended early)"},
    {"NoStatusLine", "hello there\r\n\r\n", 0, "", "the request to PEER failed (malformed reply)"},
    {"StatusNotANumber", "HTTP/1.1 2x0 OK\r\n\r\n", 0, "",
     "the request to PEER failed (malformed reply)"},
    {"TwoDifferentLengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc",
     0, "", "the request to PEER failed (malformed reply)"},
    {"LengthNotANumber", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", 0, "",
     "the request to PEER failed (malformed reply)"},
    {"ChunkSizeNotHex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 0, "",
     "the request to PEER failed (malformed reply)"},
    {"ChunkLongerThanItsSize",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n", 0, "",
     "the request to PEER failed (malformed reply)"},
    {"HeadOverTheLimit",
     "HTTP/1.1 200 OK\r\nX-Long: " + std::string(101u * 1024u, 'a') + "\r\n\r\n", 0, "",
     "the request to PEER failed (malformed reply)"},
};

class ReplyFraming : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyFraming, GivesTheBodyOrSaysWhy) {
    const ReplyCase& c = GetParam();
    WireRecorder server(WireRecorder::Reply{200, "", "", c.raw});
    const HttpResponse response = get(server);
    EXPECT_EQ(response.status, c.status);
    // With status 0 there is no usable reply, so whatever the body holds then is left open.
    if (c.status != 0) {
        EXPECT_EQ(response.body, c.body);
    }
    // The port is known only once the server runs, so the peer is filled in here. One replacement
    // is enough because no entry names it twice. An empty text is compared as well, which checks
    // that a good reply leaves no failure behind.
    std::string failure = c.failure;
    if (const auto at = failure.find("PEER"); at != std::string::npos)
        failure.replace(at, 4, peerOf(server));
    EXPECT_EQ(lastFailure(), failure);
}

INSTANTIATE_TEST_SUITE_P(Replies, ReplyFraming, ::testing::ValuesIn(kReplyCases),
                         testsupport::ByName());

// The line without a colon must not spoil the reply: the status stays 200 and the headers around
// it are still read.
TEST(HttpClient, HeadersOfTheFinalReplyInLowerCaseTheLastWinning) {
    WireRecorder server(WireRecorder::Reply{
        200, "", "",
        std::string("HTTP/1.1 100 Continue\r\nX-Early: 1\r\n\r\nHTTP/1.1 200 OK\r\n"
                    "Last-Modified:  Mon, 01 Jan 2024 \r\nX-Twice: one\r\nx-twice: two\r\n"
                    "no colon here\r\nContent-Length: 0\r\n\r\n")});
    const HttpResponse response = get(server);
    ASSERT_EQ(response.status, 200);
    // The spaces around the value are trimmed, two in front and one behind.
    EXPECT_EQ(response.header("last-modified"), "Mon, 01 Jan 2024");
    EXPECT_EQ(response.header("x-twice"), "two");
    // A header that is absent reads as an empty text. This one came only with the interim 100
    // reply, whose headers must not leak into the final one.
    EXPECT_EQ(response.header("x-early"), "");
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

// Looks through the libraries mapped into this process. The match stops at ".so", so a versioned
// file name such as libcurl.so.4 counts too.
bool libcurlMapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("/libcurl.so") != std::string::npos) return true;
    return false;
}

TEST(HttpClient, PlainHttpLeavesLibcurlUnloadedHttpsLoadsIt) {
    // A mapping belongs to the whole process, so the check after the http request proves something
    // only if libcurl was absent before. A test that uses https earlier in the same process would
    // make this one fail here.
    ASSERT_FALSE(libcurlMapped());
    WireRecorder server("{}");
    ASSERT_EQ(get(server).status, 200);
    EXPECT_FALSE(libcurlMapped());

    // https to a port where nothing listens: libcurl is loaded and says why.
    int port = 0;
    const int fd = listenOnLoopback(&port);
    ASSERT_GE(fd, 0);
    close(fd);
    HttpRequest request;
    request.url = "https://127.0.0.1:" + std::to_string(port) + "/";
    request.timeoutSeconds = 10;
    EXPECT_EQ(httpPerform(request).status, 0);
    // The same wording as in ClosedPort, so callers see no difference between the two transports.
    EXPECT_EQ(lastFailure(),
              "cannot connect to 127.0.0.1:" + std::to_string(port) + " (connection refused)");
    EXPECT_TRUE(libcurlMapped());
}

}  // namespace
