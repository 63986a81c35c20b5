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
    std::optional<std::int64_t> last;  // the last accepted number, as the filter keeps it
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
                const auto r = filter.accept(datagram.data(), static_cast<int>(datagram.size()));
                if (r.verdict != MediaPacketFilter::Verdict::Accepted) {
                    check(!r.rebuilt);
                    break;
                }
                check(isMediaPacket(datagram.data(), static_cast<int>(n)));
                check(datagram[0] == kPacketType && datagram[6] == kPayloadSize);
                // A number far ahead of the last accepted one is only taken as a new position.
                const std::int64_t s = std::int32_t(get_sequence_id(datagram.data()));
                if (last && s - *last > kMaxSequenceJump) check(r.resynchronised);
                last = s;
                if (r.rebuilt) {
                    check(n == kRedundantPacketSize);
                    check(get_sequence_id(r.rebuiltFrame) + 1 == get_sequence_id(datagram.data()));
                    push(r.rebuiltFrame);
                }
                push(datagram.data());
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
