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

class JitterBuffer;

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

// How far from the last accepted sequence number a packet still belongs to the stream
// being played: the deepest the jitter buffer gets (30 packets, 600 ms).
inline constexpr std::int64_t kMaxSequenceJump = 30;

// The receive rule: which 27-byte frames an arriving packet puts into the jitter buffer.
// Used by the receive thread only; no call allocates.
//
// The filter plays one stream: the numbering it last accepted. A packet that is not
// shaped as a media packet is Malformed. One numbered up to kMaxSequenceJump ahead of the
// last accepted is Accepted (with redundancy, the packet just before a gap is rebuilt from
// it); with redundancy, one up to that far below is Late. A packet further away in either
// direction belongs to another numbering, a contender: it is Held, and the filter keeps the
// last kHeldFrames of up to kContenders such numberings. A contender whose packets came in
// order (steps of at most kRunStep), kResyncRun of them at least, and more of them within
// the last kEvidenceWindowUs than the played stream's by over kEvidenceMargin, replaces
// it: `resynchronised` is set and the held frames go out with this packet.
//
// So a forged packet, or a few, cannot take a call, at its start or later: the stream
// that keeps coming in order wins back within about 120 ms of the injection's end. A
// sender whose numbering really jumps is followed in the same way, losing nothing. While
// two numberings arrive together, the steadier one plays; when neither is, the one
// playing stays.
//
// The frames handed out are numbered for the jitter buffer, which orders by number: the
// played stream's own numbers at first, and from a change of stream on, numbers that go on
// from the last ones handed out, so that nothing of the new stream sorts before the old.
inline constexpr int kResyncRun = 5;
inline constexpr std::int64_t kRunStep = 4;
inline constexpr std::int64_t kEvidenceWindowUs = 200000;
inline constexpr int kEvidenceMargin = 2;
inline constexpr int kContenders = 3;
inline constexpr int kHeldFrames = 8;

class MediaPacketFilter {
  public:
    enum class Verdict { Malformed, Late, Held, Accepted };
    static constexpr int kMaxFrames = kHeldFrames + 1;
    struct Result {
        Verdict verdict = Verdict::Malformed;
        bool rebuilt = false;         // frames[0] was rebuilt from the redundant payload
        bool resynchronised = false;  // a contender replaced the stream being played
        // With resynchronised: the replaced stream was still arriving alongside, so what is
        // left of it in the jitter buffer is not to be played (pushAccepted drops it).
        bool dropEarlier = false;
        int frameCount = 0;  // frames to push, in this order
        std::uint8_t frames[kMaxFrames][kPacketSize]{};
        std::uint8_t lateFrame[kPacketSize]{};  // Late only: the packet's frame, renumbered
    };

    explicit MediaPacketFilter(bool redundancy) : m_redundancy(redundancy) {}

    // `packet` of `length` bytes from the media server, arrived at `arrivalUs`
    // (microseconds on a clock that never goes back). When accepted, the caller pushes
    // `frames[0 .. frameCount)` into the jitter buffer; a Late packet's frame is in
    // `lateFrame`, for a playout that can still use it.
    Result accept(const std::uint8_t* packet, int length, std::int64_t arrivalUs);

  private:
    static constexpr int kArrivals = 16;
    // A numbering and its evidence: the arrival times of its last packets in order.
    struct Stream {
        bool used = false;
        std::int64_t last = 0;
        int run = 0;  // packets in order
        std::int64_t arrivals[kArrivals]{};
        int arrivalCount = 0;
        // Contenders only: their last frames, oldest first from heldStart.
        std::uint8_t held[kHeldFrames][kPacketSize]{};
        int heldCount = 0;
        int heldStart = 0;
        std::int64_t firstArrival = 0;

        void arrived(std::int64_t at);
        int recent(std::int64_t now) const;
        void hold(const std::uint8_t* packet);
    };

    void handOut(Result& r, const std::uint8_t* frame, std::int64_t sequence);
    Result contend(const std::uint8_t* packet, std::int64_t s, std::int64_t now);

    bool m_redundancy;
    bool m_started = false;
    Stream m_played;
    // Added to a played number to make the number handed out (modulo 2^32).
    std::uint32_t m_offset = 0;
    std::uint32_t m_lastOut = 0;
    Stream m_contenders[kContenders];
};

// Pushes an accepted packet's frames into the jitter buffer (its lock held by the caller)
// and, for dropEarlier, keeps no more of what was stored before than the buffer's least
// depth leaves room for. Returns the depth after.
int pushAccepted(JitterBuffer& jitter, const MediaPacketFilter::Result& result);
