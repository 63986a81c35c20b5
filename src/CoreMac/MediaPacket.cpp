#include "MediaPacket.h"

#include <cstring>

#include "FrameList.h"
#include "JitterBuffer.h"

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

void MediaPacketFilter::Stream::arrived(std::int64_t at) {
    if (arrivalCount == 0) firstArrival = at;
    arrivals[arrivalCount % kArrivals] = at;
    ++arrivalCount;
}

int MediaPacketFilter::Stream::recent(std::int64_t now) const {
    int n = 0;
    const int stored = arrivalCount < kArrivals ? arrivalCount : kArrivals;
    for (int i = 0; i < stored; ++i)
        if (now - arrivals[i] < kEvidenceWindowUs) ++n;
    return n;
}

void MediaPacketFilter::Stream::hold(const std::uint8_t* packet) {
    if (heldCount < kHeldFrames) {
        std::memcpy(held[(heldStart + heldCount) % kHeldFrames], packet, kPacketSize);
        ++heldCount;
        return;
    }
    std::memcpy(held[heldStart], packet, kPacketSize);
    heldStart = (heldStart + 1) % kHeldFrames;
}

void MediaPacketFilter::handOut(Result& r, const std::uint8_t* frame, std::int64_t sequence) {
    std::uint8_t* out = r.frames[r.frameCount++];
    std::memcpy(out, frame, kPacketSize);
    const std::uint32_t number = std::uint32_t(sequence) + m_offset;
    set_sequence_id(out, number);
    if (std::int32_t(number - m_lastOut) > 0) m_lastOut = number;
}

MediaPacketFilter::Result MediaPacketFilter::accept(const std::uint8_t* packet, int length,
                                                    std::int64_t arrivalUs) {
    Result r;
    if (!isMediaPacket(packet, length)) return r;
    // Compared as signed 32-bit numbers, in 64 bits so that L + 1 cannot overflow.
    const std::int64_t s = std::int32_t(get_sequence_id(packet));
    if (!m_started) {
        m_started = true;
        m_played.used = true;
        m_played.last = s;
        m_played.arrived(arrivalUs);
        m_lastOut = std::uint32_t(s);
        handOut(r, packet, s);
        r.verdict = Verdict::Accepted;
        return r;
    }
    const std::int64_t last = m_played.last;
    if (s - last > kMaxSequenceJump || last - s > kMaxSequenceJump)
        return contend(packet, s, arrivalUs);
    if (m_redundancy && s < last) {
        // Kept aside, numbered as its stream's frames are handed out: a playout that can
        // still use it (low delay) plays it in its slot; the jitter buffer never sees it.
        std::memcpy(r.lateFrame, packet, kPacketSize);
        set_sequence_id(r.lateFrame, std::uint32_t(s) + m_offset);
        r.verdict = Verdict::Late;
        return r;
    }
    if (m_redundancy && length == kRedundantPacketSize && s > last + 1) {
        std::uint8_t rebuilt[kPacketSize];
        rebuilt[0] = packet[0];
        rebuilt[1] = packet[1];
        rebuilt[6] = packet[6];
        std::memcpy(rebuilt + kPacketHeaderSize, packet + kPacketSize, kPayloadSize);
        handOut(r, rebuilt, s - 1);
        r.rebuilt = true;
    }
    handOut(r, packet, s);
    if (s > last) m_played.arrived(arrivalUs);  // a repeat or a late one is no evidence
    m_played.last = s;
    r.verdict = Verdict::Accepted;
    return r;
}

MediaPacketFilter::Result MediaPacketFilter::contend(const std::uint8_t* packet, std::int64_t s,
                                                     std::int64_t now) {
    Result r;
    r.verdict = Verdict::Held;
    Stream* c = nullptr;
    for (Stream& k : m_contenders) {
        if (!k.used) continue;
        if (s == k.last) return r;  // a repeat adds nothing
        if (s > k.last && s - k.last <= kRunStep) {
            c = &k;
            break;
        }
    }
    if (c == nullptr) {
        // A numbering of its own: it takes the place of the contender with the least
        // recent evidence.
        c = &m_contenders[0];
        for (Stream& k : m_contenders) {
            if (!k.used) {
                c = &k;
                break;
            }
            if (k.recent(now) < c->recent(now)) c = &k;
        }
        *c = Stream{};
        c->used = true;
    }
    c->last = s;
    ++c->run;
    c->arrived(now);
    c->hold(packet);
    if (c->run < kResyncRun || c->recent(now) <= m_played.recent(now) + kEvidenceMargin) return r;

    // The contender plays from now on, its held frames numbered on from the last handed out.
    const std::int64_t first = get_sequence_id(c->held[c->heldStart]);
    m_offset = m_lastOut + 1 - std::uint32_t(first);
    for (int i = 0; i < c->heldCount; ++i) {
        const std::uint8_t* frame = c->held[(c->heldStart + i) % kHeldFrames];
        handOut(r, frame, std::int32_t(get_sequence_id(frame)));
    }
    // Streams that overlapped in time: one of them is not the far end's.
    r.dropEarlier = m_played.arrivalCount > 0 &&
                    m_played.arrivals[(m_played.arrivalCount - 1) % kArrivals] >= c->firstArrival;
    m_played = *c;
    m_played.heldCount = 0;
    *c = Stream{};
    r.verdict = Verdict::Accepted;
    r.resynchronised = true;
    return r;
}

int pushAccepted(JitterBuffer& jitter, const MediaPacketFilter::Result& result) {
    for (int i = 0; i < result.frameCount; ++i) jitter.Push(result.frames[i], kPacketSize);
    if (result.dropEarlier) {
        // The oldest go first, and the earlier stream's frames are numbered below these.
        const int depth = jitter.GetMaxDepth();
        jitter.SetDelay(result.frameCount);
        jitter.SetDelay(depth);
    }
    return jitter.GetCurDepth();
}
