#pragma once
// NDR 2.0 primitives: integers in either byte order, alignment counted from
// the start of the octet stream the reader or writer was given.
//
// The reader never trusts a count from the stream: every read is checked
// against the end of the buffer and fails (returns false) instead of reading
// past it. Once a read has failed the reader stays failed.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kxrpc {

class NdrReader {
public:
    NdrReader(const uint8_t* data, std::size_t size, bool littleEndian)
        : m_data(data), m_size(size), m_little(littleEndian) {}

    bool Align(std::size_t n) {
        std::size_t pad = (n - (m_pos % n)) % n;
        return Skip(pad);
    }
    bool Skip(std::size_t n) {
        if (!m_ok || n > m_size - m_pos) return m_ok = false;
        m_pos += n;
        return true;
    }
    bool U8(uint8_t& v) {
        if (!m_ok || m_size - m_pos < 1) return m_ok = false;
        v = m_data[m_pos++];
        return true;
    }
    bool U16(uint16_t& v) {
        if (!m_ok || m_size - m_pos < 2) return m_ok = false;
        const uint8_t* p = m_data + m_pos;
        v = m_little ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[1] | p[0] << 8);
        m_pos += 2;
        return true;
    }
    bool U32(uint32_t& v) {
        if (!m_ok || m_size - m_pos < 4) return m_ok = false;
        const uint8_t* p = m_data + m_pos;
        v = m_little ? (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24)
                     : (uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24);
        m_pos += 4;
        return true;
    }
    bool I16(int16_t& v) {
        uint16_t u;
        if (!U16(u)) return false;
        v = static_cast<int16_t>(u);
        return true;
    }
    bool I32(int32_t& v) {
        uint32_t u;
        if (!U32(u)) return false;
        v = static_cast<int32_t>(u);
        return true;
    }
    // Points `out` at the next `n` octets (inside the caller's buffer).
    bool Bytes(std::size_t n, const uint8_t*& out) {
        if (!m_ok || n > m_size - m_pos) return m_ok = false;
        out = m_data + m_pos;
        m_pos += n;
        return true;
    }

    std::size_t offset() const { return m_pos; }
    std::size_t remaining() const { return m_size - m_pos; }
    bool ok() const { return m_ok; }
    bool littleEndian() const { return m_little; }

private:
    const uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
    bool m_little;
    bool m_ok = true;
};

class NdrWriter {
public:
    // Appends to `out`; alignment counts from out's size at construction.
    explicit NdrWriter(std::vector<uint8_t>& out, bool littleEndian = true)
        : m_out(out), m_base(out.size()), m_little(littleEndian) {}

    void Align(std::size_t n) {
        std::size_t pad = (n - ((m_out.size() - m_base) % n)) % n;
        m_out.insert(m_out.end(), pad, 0);
    }
    void U8(uint8_t v) { m_out.push_back(v); }
    void U16(uint16_t v) {
        if (m_little) {
            m_out.push_back(uint8_t(v));
            m_out.push_back(uint8_t(v >> 8));
        } else {
            m_out.push_back(uint8_t(v >> 8));
            m_out.push_back(uint8_t(v));
        }
    }
    void U32(uint32_t v) {
        if (m_little) {
            for (int i = 0; i < 4; ++i) m_out.push_back(uint8_t(v >> (8 * i)));
        } else {
            for (int i = 3; i >= 0; --i) m_out.push_back(uint8_t(v >> (8 * i)));
        }
    }
    void Bytes(const void* p, std::size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        m_out.insert(m_out.end(), b, b + n);
    }
    void Zeros(std::size_t n) { m_out.insert(m_out.end(), n, 0); }

    // Overwrites a 16-bit value written earlier at `offsetFromBase`.
    void PatchU16(std::size_t offsetFromBase, uint16_t v) {
        uint8_t* p = m_out.data() + m_base + offsetFromBase;
        if (m_little) {
            p[0] = uint8_t(v);
            p[1] = uint8_t(v >> 8);
        } else {
            p[0] = uint8_t(v >> 8);
            p[1] = uint8_t(v);
        }
    }

    std::size_t size() const { return m_out.size() - m_base; }

private:
    std::vector<uint8_t>& m_out;
    std::size_t m_base;
    bool m_little;
};

}  // namespace kxrpc
