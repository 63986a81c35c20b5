// The media receive path on plain values: datagrams of any length and content through
// the receive rule (with and without redundancy) into the jitter buffer, interleaved
// with playout reads, depth changes and a clock that moves on, as the receive and
// output threads do. The buffer never holds more than its nodes and every frame it
// hands out is one that went in.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include "JitterBuffer.h"
#include "MediaPacket.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

std::int64_t g_seconds = 1000;
std::int64_t fakeClock() {
    return g_seconds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 16384) return 0;
    g_seconds = 1000;
    MediaPacketFilter filter(data[0] & 1);
    std::optional<std::uint32_t> lastOut;  // the highest number handed out
    std::int64_t now = 0;                  // arrival clock, microseconds
    JitterBuffer jitter(&fakeClock);
    if (data[0] & 2) jitter.UpdateRingTime();
    std::set<std::vector<std::uint8_t>> pushed;  // frames that went in

    auto push = [&](const std::uint8_t* frame) {
        jitter.Push(frame, kPacketSize);
        pushed.emplace(frame, frame + kPacketSize);
    };

    std::size_t at = 1;
    while (at < size) {
        const std::uint8_t op = data[at++];
        switch (op % 8) {
            case 0:
            case 1:
            case 2: {  // a datagram: length from the next byte, contents after it
                if (at >= size) break;
                const std::size_t want = data[at++] % 64;
                const std::size_t n = std::min(want, size - at);
                // An exact-length copy, so that any read past the datagram shows.
                std::vector<std::uint8_t> datagram(data + at, data + at + n);
                at += n;
                now += 1 + op / 8 * 1000;
                const auto r =
                    filter.accept(datagram.data(), static_cast<int>(datagram.size()), now);
                if (r.verdict != MediaPacketFilter::Verdict::Accepted) {
                    check(r.frameCount == 0 && !r.rebuilt);
                    break;
                }
                check(isMediaPacket(datagram.data(), static_cast<int>(n)));
                check(r.frameCount >= 1 && r.frameCount <= MediaPacketFilter::kMaxFrames);
                // With redundancy the numbers handed out never go back, a change of stream
                // carrying on from the last one.
                for (int i = 0; i < r.frameCount; ++i) {
                    const std::uint32_t out = get_sequence_id(r.frames[i]);
                    if (lastOut && (data[0] & 1)) check(std::int32_t(out - *lastOut) >= 0);
                    if (!lastOut || std::int32_t(out - *lastOut) > 0) lastOut = out;
                    check(r.frames[i][0] == kPacketType && r.frames[i][6] == kPayloadSize);
                    push(r.frames[i]);
                }
                if (r.resynchronised) check(r.frameCount >= kResyncRun);
                break;
            }
            case 3:
            case 4: {  // playout
                std::uint8_t out[kPacketSize];
                std::memset(out, 0xEE, sizeof out);
                if (jitter.ReadData(out))
                    check(pushed.count(std::vector<std::uint8_t>(out, out + kPacketSize)) == 1);
                break;
            }
            case 5:  // the adaptation window moves on
                g_seconds += 1 + op / 8 % 4;
                break;
            case 6:
                jitter.SetDelay(static_cast<std::int8_t>(op));
                break;
            case 7:
                jitter.UpdateRingTime();
                break;
        }
        check(jitter.GetCurDepth() >= 0 && jitter.GetCurDepth() <= JitterBuffer::kNodeCount);
        check(jitter.GetMaxDepth() >= JitterBuffer::kMinDepth &&
              jitter.GetMaxDepth() <= JitterBuffer::kMaxDepth);
    }
    return 0;
}
