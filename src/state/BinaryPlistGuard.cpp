/*
 * Decides whether a binary property list is well linked and small enough once expanded, without
 * building any objects from it. acceptable() gives the bytes to a Walker used for one call; run()
 * checks the trailer and offset table, then visit() descends from the top object through its
 * references. The walk shares m_seen, which exposes cycles and keeps the expanded size of finished
 * objects, so that a shared object is walked once but counted at each reference.
 */
#include "BinaryPlistGuard.h"

#include <cstring>
#include <vector>

namespace {

uint64_t readBE(const unsigned char* p, unsigned bytes) {
    uint64_t v = 0;
    for (unsigned i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}

class Walker {
  public:
    // The node limit is capped below UINT32_MAX because m_seen stores counts in 32 bits and
    // reserves that value for kOnPath.
    Walker(const unsigned char* data, size_t size, uint64_t maxNodes, unsigned maxDepth)
        : m_data(data),
          m_size(size),
          m_maxNodes(maxNodes < UINT32_MAX ? maxNodes : UINT32_MAX - 1),
          m_maxDepth(maxDepth) {}

    bool run() {
        if (m_size < 8 + 32 || std::memcmp(m_data, "bplist00", 8) != 0) return false;
        const unsigned char* trailer = m_data + m_size - 32;
        m_offsetSize = trailer[6];
        m_refSize = trailer[7];
        const uint64_t count = readBE(trailer + 8, 8);
        const uint64_t top = readBE(trailer + 16, 8);
        const uint64_t tableOffset = readBE(trailer + 24, 8);
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8) return false;
        const uint64_t end = m_size - 32;
        if (count == 0 || top >= count || tableOffset < 8 || tableOffset > end) return false;
        // Dividing avoids the overflow that count * m_offsetSize could have: 10 table bytes with
        // 2-byte offsets allow 5 objects. This also bounds the allocation of m_seen by the input's
        // size.
        if (count > (end - tableOffset) / m_offsetSize) return false;
        // Every object of a well-formed file is reachable, so it expands to at least as
        // many nodes as it has objects.
        if (count > m_maxNodes) return false;
        m_objectsEnd = tableOffset;
        m_table = m_data + tableOffset;
        m_count = count;
        m_seen.assign(count, 0);
        uint64_t total = 0;
        return visit(top, 1, &total);
    }

  private:
    // Length field of a marker whose low nibble is 0xF: an integer object follows.
    bool length(uint64_t* pos, unsigned info, uint64_t* out) const {
        if (info != 0xF) {
            *out = info;
            return true;
        }
        if (*pos >= m_objectsEnd) return false;
        unsigned char marker = m_data[(*pos)++];
        if ((marker >> 4) != 0x1) return false;
        // The low nibble is a power of two: 0x11 means 2 bytes and 0x13 means 8, while 0x14 would
        // mean 16 and is refused.
        unsigned bytes = 1u << (marker & 0xF);
        if (bytes > 8 || *pos + bytes > m_objectsEnd) return false;
        *out = readBE(m_data + *pos, bytes);
        *pos += bytes;
        return true;
    }

    // Counts an object as one node plus the nodes of its children, repeats included. An array
    // naming the same string twice gives 1 + 1 + 1 = 3. Ten arrays stacked so that each names the
    // next twice, over one string, give 2047 nodes from 11 objects, which is why the expanded size
    // is limited and not just the object count.
    bool visit(uint64_t index, unsigned depth, uint64_t* expanded) {
        if (index >= m_count || depth > m_maxDepth) return false;
        if (m_seen[index] == kOnPath) return false;  // a cycle
        if (m_seen[index] != 0) {
            *expanded = m_seen[index];
            return true;
        }
        m_seen[index] = kOnPath;
        uint64_t pos = readBE(m_table + index * m_offsetSize, m_offsetSize);
        if (pos < 8 || pos >= m_objectsEnd) return false;
        const unsigned char marker = m_data[pos++];
        const unsigned type = marker >> 4, info = marker & 0xF;
        uint64_t nodes = 1;
        switch (type) {
            case 0x0:  // null, booleans, fill
            case 0x1:  // integer
            case 0x2:  // real
            case 0x3:  // date
            case 0x8:  // UID
                break;
            case 0x4:    // data
            case 0x5:    // ASCII string
            case 0x6:    // UTF-16 string
            case 0x7: {  // UTF-8 string
                uint64_t n = 0;
                if (!length(&pos, info, &n)) return false;
                const uint64_t unit = type == 0x6 ? 2 : 1;
                // pos never exceeds m_objectsEnd here, so the subtraction cannot wrap. With 7
                // bytes left, a UTF-16 string may have at most 3 units.
                if (n > (m_objectsEnd - pos) / unit) return false;
                break;
            }
            case 0xA:    // array
            case 0xB:    // ordered set
            case 0xC:    // set
            case 0xD: {  // dictionary: keys, then values
                uint64_t n = 0;
                if (!length(&pos, info, &n)) return false;
                // The unsigned product may wrap for a huge n, but the next line refuses such an n
                // before refs is used.
                const uint64_t refs = type == 0xD ? n * 2 : n;
                if (type == 0xD && n > UINT64_MAX / 2) return false;
                if (refs > (m_objectsEnd - pos) / m_refSize) return false;
                for (uint64_t r = 0; r < refs; ++r) {
                    uint64_t child = readBE(m_data + pos + r * m_refSize, m_refSize);
                    uint64_t sub = 0;
                    if (!visit(child, depth + 1, &sub)) return false;
                    nodes += sub;
                    // Checking after each child keeps the sum within 64 bits and lets the total
                    // fit the 32-bit entry in m_seen.
                    if (nodes > m_maxNodes) return false;
                }
                break;
            }
            default:
                return false;
        }
        m_seen[index] = static_cast<uint32_t>(nodes);
        *expanded = nodes;
        return true;
    }

    const unsigned char* m_data;
    size_t m_size;
    uint64_t m_maxNodes;
    unsigned m_maxDepth;
    unsigned m_offsetSize = 0;
    unsigned m_refSize = 0;
    uint64_t m_objectsEnd = 0;
    const unsigned char* m_table = nullptr;
    uint64_t m_count = 0;
    // Per object: 0 not seen yet, kOnPath while its children are walked, else the
    // number of nodes it expands to.
    static constexpr uint32_t kOnPath = UINT32_MAX;
    std::vector<uint32_t> m_seen;
};

}  // namespace

namespace BinaryPlistGuard {

// The top object is at depth 1, so a maxDepth of 0 refuses every input, as does a maxNodes of 0.
bool acceptable(const char* data, size_t size, uint64_t maxNodes, unsigned maxDepth) {
    if (!data) return false;
    return Walker(reinterpret_cast<const unsigned char*>(data), size, maxNodes, maxDepth).run();
}

}  // namespace BinaryPlistGuard
