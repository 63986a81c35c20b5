/*
 * Writes and reads the media packet's bytes, and decides for each arriving datagram what the
 * receiver may use. accept() checks the shape first, then compares the sequence number with
 * m_last, which moves only when a packet is accepted. Packets too far ahead go through
 * confirmsJump(), whose run count lasts between calls.
 */
#include "MediaPacket.h"

#include <cstring>

#include "FrameList.h"

// The jitter buffer orders its frames by the same field.
static_assert(kPacketSize == FrameList::kPacketSize);

std::uint32_t get_sequence_id(const std::uint8_t* packet) {
    return FrameList::SequenceOf(packet);
}

void set_sequence_id(std::uint8_t* packet, std::uint32_t sequence) {
    packet[2] = std::uint8_t(sequence >> 24);
    packet[3] = std::uint8_t(sequence >> 16);
    packet[4] = std::uint8_t(sequence >> 8);
    packet[5] = std::uint8_t(sequence);
}

int buildMediaPacket(std::uint8_t* out, std::uint32_t sequence, const std::uint8_t* payload,
                     const std::uint8_t* previous, bool redundancy) {
    out[0] = kPacketType;
    out[1] = 0;
    set_sequence_id(out, sequence);
    out[6] = kPayloadSize;
    std::memcpy(out + kPacketHeaderSize, payload, kPayloadSize);
    if (!redundancy) return kPacketSize;
    // previous is read only here, so it may be null without redundancy.
    std::memcpy(out + kPacketSize, previous, kPayloadSize);
    return kRedundantPacketSize;
}

bool isMediaPacket(const std::uint8_t* packet, int length) {
    if (length != kPacketSize && length != kRedundantPacketSize) return false;
    return packet[0] == kPacketType && packet[6] == kPayloadSize;
}

bool MediaPacketFilter::confirmsJump(std::int64_t s) {
    // A repeated or skipped number restarts the run at 1: 500, 501, 502 gives true at 502, but
    // 500, 501, 503 leaves the count at 1.
    m_aheadRun = m_aheadRun > 0 && s == m_aheadLast + 1 ? m_aheadRun + 1 : 1;
    m_aheadLast = s;
    return m_aheadRun >= kJumpConfirmations;
}

MediaPacketFilter::Result MediaPacketFilter::accept(const std::uint8_t* packet, int length) {
    Result r;
    if (!isMediaPacket(packet, length)) return r;
    // Compared as signed 32-bit numbers, in 64 bits so that L + 1 cannot overflow.
    const std::int64_t s = std::int32_t(get_sequence_id(packet));
    if (!m_last) {
        m_last = std::int32_t(s);
        r.verdict = Verdict::Accepted;
        return r;
    }
    const std::int64_t last = *m_last;
    // A number equal to last is not late. Without redundancy, lower numbers pass too and move
    // m_last back.
    if (m_redundancy && s < last) {
        r.verdict = Verdict::Late;
        return r;
    }
    if (s - last > kMaxSequenceJump) {
        if (!confirmsJump(s)) {
            r.verdict = Verdict::Ahead;
            return r;
        }
        r.resynchronised = true;
    }
    m_aheadRun = 0;
    // Only the frame just before can be restored: with last 10 and s 13, frame 12 is rebuilt and
    // 11 stays missing.
    if (m_redundancy && length == kRedundantPacketSize && s > last + 1) {
        r.rebuilt = true;
        r.rebuiltFrame[0] = packet[0];
        r.rebuiltFrame[1] = packet[1];
        set_sequence_id(r.rebuiltFrame, std::uint32_t(s - 1));
        r.rebuiltFrame[6] = packet[6];
        std::memcpy(r.rebuiltFrame + kPacketHeaderSize, packet + kPacketSize, kPayloadSize);
    }
    m_last = std::int32_t(s);
    r.verdict = Verdict::Accepted;
    return r;
}
