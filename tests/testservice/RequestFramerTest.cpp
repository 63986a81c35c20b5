// The service's cutting of the delimiter-free request stream.
#include <gtest/gtest.h>

#include "BuildConfig.h"
#include "RawSignalClient.h"
#include "RequestFramer.h"
#include "Signalling.h"

namespace {

// Tests how a stream of encoded requests is cut into single ones and how the text of one request
// is parsed. The framer tests encode their requests, feed them to append() and take the results
// from next(), in two tests until it returns nothing, because one append may complete several
// requests. Input that yields no request shows up in the framer's counters: droppedChars() for
// garbage, oversizeFrames() for frames above the length limit. In both cases the valid request
// that follows must still come out.
std::string wire(const char* text) {
    return Signalling::encodeRequest(text).toStdString();
}

TEST(RequestFramerTest, CutsBackToBackRequestsFedInAnyPieces) {
    const std::string stream = wire("Method: Ping\r\n\r\n") +
                               wire("Method: DTMF\r\nNum: #\r\n\r\n") + wire("Method: Bye\r\n\r\n");
    for (std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(16), stream.size()}) {
        RequestFramer framer(BuildConfig::kCommandKey);
        std::vector<std::string> methods;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            // substr() shortens the last piece when fewer than `piece` characters remain.
            framer.append(std::string_view(stream).substr(at, piece));
            while (auto r = framer.next()) methods.push_back(r->method);
        }
        EXPECT_EQ(methods, (std::vector<std::string>{"Ping", "DTMF", "Bye"})) << piece;
        EXPECT_EQ(framer.bufferedChars(), 0u);
    }
}

TEST(RequestFramerTest, ResynchronisesAfterGarbage) {
    struct Case {
        const char* name;
        std::string before;
    };
    // The first case passes its length because the text begins with a zero byte, where a plain C
    // string would end. The last one is properly encoded, but its text has no Method line.
    const std::vector<Case> cases = {
        {"non-hex bytes", std::string("\x00\xffGET / HTTP/1.1\r\n", 19)},
        {"three stray hex digits", "abc"},
        {"a whole block of junk", "0123456789abcdef"},
        {"a request that is no request", wire("hello")},
    };
    for (const Case& c : cases) {
        RequestFramer framer(BuildConfig::kCommandKey);
        // Garbage and request arrive in one append, so the framer has to find the start of the
        // request inside its buffer.
        framer.append(c.before + wire("Method: Ping\r\n\r\n"));
        auto r = framer.next();
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->method, "Ping") << c.name;
        EXPECT_GT(framer.droppedChars(), 0u) << c.name;
    }
}

TEST(RequestFramerTest, CountsAFrameLongerThanAnyRequestAndGoesOn) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t oversize;
    };
    // The text around the digits takes 23 bytes: 14 for the Method line, 5 for "Num: " and 4 for
    // the two line ends. So kMaxPlainBytes - 23 digits fill the limit exactly, and one digit more
    // exceeds it.
    const std::vector<Case> cases = {
        {"the longest request of the client",
         "Method: DTMF\r\nNum: " + std::string(Public::kMaxPlainBytes - 23, '1') + "\r\n\r\n", 0},
        {"one byte more",
         "Method: DTMF\r\nNum: " + std::string(Public::kMaxPlainBytes - 22, '1') + "\r\n\r\n", 1},
        {"4,000 characters", "Method: DTMF\r\nNum: " + std::string(4000, '1') + "\r\n\r\n", 1},
    };
    for (const Case& c : cases) {
        RequestFramer framer(BuildConfig::kCommandKey);
        const std::string frame = calltest::wireOfAnyLength(QString::fromStdString(c.text));
        // With an empty frame only the Ping would be fed, and the case would say nothing about
        // long frames.
        ASSERT_FALSE(frame.empty()) << c.name;
        framer.append(frame + wire("Method: Ping\r\n\r\n"));
        std::vector<std::string> methods;
        while (auto r = framer.next()) methods.push_back(r->method);
        // An oversize frame yields no request of its own.
        const std::vector<std::string> expected = c.oversize
                                                      ? std::vector<std::string>{"Ping"}
                                                      : std::vector<std::string>{"DTMF", "Ping"};
        EXPECT_EQ(methods, expected) << c.name;
        EXPECT_EQ(framer.oversizeFrames(), c.oversize) << c.name;
    }
}

TEST(RequestFramerTest, ParsesHeaderLines) {
    auto r = parseSignalRequest("Method: Invite\r\nFrom: a\r\nTo: 5007\r\n\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->fields.at("From"), "a");
    EXPECT_EQ(r->fields.at("To"), "5007");
    // Method has to be the first line, an empty line has to end the text, and a line without a
    // colon spoils the whole request.
    EXPECT_FALSE(parseSignalRequest("From: a\r\nMethod: Ping\r\n\r\n"));
    EXPECT_FALSE(parseSignalRequest("Method: Ping\r\n"));
    EXPECT_FALSE(parseSignalRequest("Method: Ping\r\nbroken\r\n\r\n"));
}

}  // namespace
