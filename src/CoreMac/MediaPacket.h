// The media packet: one UDP datagram each way every 20 ms.
//
//   0  1  packet type 0x86
//   1  1  flags 0
//   2  4  sequence number, unsigned 32-bit big-endian
//   6  1  payload length 20
//   7 20  payload: two 10-byte G.729 frames
//  27 20  previous payload (redundancy mode only)
//
// Threads: plain functions and a value type; any thread, no allocation.
#pragma once

#include <cstdint>
#include <optional>

inline constexpr int kPacketHeaderSize = 7;
inline constexpr int kPayloadSize = 20;
inline constexpr int kPacketSize = 27;           // without redundancy; also the stored frame
inline constexpr int kRedundantPacketSize = 47;  // with the previous payload
inline constexpr std::uint8_t kPacketType = 0x86;

// Bytes 2 to 5 as a big-endian unsigned 32-bit number.
std::uint32_t get_sequence_id(const std::uint8_t* packet);
// Writes `sequence` big-endian into bytes 2 to 5; changes nothing else.
void set_sequence_id(std::uint8_t* packet, std::uint32_t sequence);

// Builds a packet into `out` (47 bytes with redundancy, else 27) and returns its length.
int buildMediaPacket(std::uint8_t* out, std::uint32_t sequence, const std::uint8_t* payload,
                     const std::uint8_t* previous, bool redundancy);

// The receive rule: which 27-byte frames an arriving packet puts into the jitter buffer.
// Keeps the last accepted sequence number. Used by the receive thread only.
class MediaPacketFilter {
  public:
    enum class Verdict { Malformed, Late, Accepted };
    struct Result {
        Verdict verdict = Verdict::Malformed;
        bool rebuilt = false;  // `rebuiltFrame` holds the packet just before, from the redundancy
        std::uint8_t rebuiltFrame[kPacketSize]{};
    };

    explicit MediaPacketFilter(bool redundancy) : m_redundancy(redundancy) {}

    // `packet` of `length` bytes from the media server. When accepted, the caller pushes
    // `rebuiltFrame` (if rebuilt) and then the packet's first 27 bytes.
    Result accept(const std::uint8_t* packet, int length);

  private:
    bool m_redundancy;
    std::optional<std::int32_t> m_last;
};
