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

// Whether a datagram has the shape of a media packet: 27 or 47 bytes, type 0x86, and a
// payload length of 20 (the 47-byte form carries a second payload of that length).
bool isMediaPacket(const std::uint8_t* packet, int length);

// How far ahead of the last accepted sequence number a packet is still taken as it is: the
// deepest the jitter buffer gets (30 packets, 600 ms).
inline constexpr std::int64_t kMaxSequenceJump = 30;
// Packets in a row, each numbered one more than the one before, that confirm a position
// further ahead than that: the last of them resynchronises the receiver.
inline constexpr int kJumpConfirmations = 3;

// The receive rule: which 27-byte frames an arriving packet puts into the jitter buffer.
// Keeps the last accepted sequence number and the run of packets far ahead of it. Used by
// the receive thread only.
//
// A packet that is not shaped as a media packet is Malformed. With redundancy, one
// numbered below the last accepted is Late. One numbered more than kMaxSequenceJump
// ahead is Ahead (dropped), unless it ends a run of kJumpConfirmations consecutive
// numbers: then it is Accepted with `resynchronised` set and becomes the last accepted.
// A forged packet far ahead therefore cannot make the genuine ones that follow late,
// while a sender whose numbering really jumps is followed after three packets.
class MediaPacketFilter {
  public:
    enum class Verdict { Malformed, Late, Ahead, Accepted };
    struct Result {
        Verdict verdict = Verdict::Malformed;
        bool rebuilt = false;  // `rebuiltFrame` holds the packet just before, from the redundancy
        bool resynchronised = false;  // accepted as a new position far ahead of the last one
        std::uint8_t rebuiltFrame[kPacketSize]{};
    };

    explicit MediaPacketFilter(bool redundancy) : m_redundancy(redundancy) {}

    // `packet` of `length` bytes from the media server. When accepted, the caller pushes
    // `rebuiltFrame` (if rebuilt) and then the packet's first 27 bytes.
    Result accept(const std::uint8_t* packet, int length);

  private:
    // Whether the packet numbered s, far ahead of the last accepted one, completes a run.
    bool confirmsJump(std::int64_t s);

    bool m_redundancy;
    std::optional<std::int32_t> m_last;
    // The run of packets far ahead: the last number seen in it and its length (0: none).
    std::int64_t m_aheadLast = 0;
    int m_aheadRun = 0;
};
