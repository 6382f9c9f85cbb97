#pragma once
// A growable byte buffer for formatted output. Formatting reserves room for
// a whole record at once and writes through a plain pointer, so the hot
// loop neither zero-fills nor checks capacity per character.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

namespace tracetext {

class OutBuffer {
public:
    OutBuffer() = default;
    ~OutBuffer() { std::free(m_data); }
    OutBuffer(const OutBuffer&) = delete;
    OutBuffer& operator=(const OutBuffer&) = delete;
    OutBuffer(OutBuffer&& o) noexcept : m_data(o.m_data), m_size(o.m_size), m_cap(o.m_cap) {
        o.m_data = nullptr;
        o.m_size = o.m_cap = 0;
    }

    // Room for at least n more bytes; returns where they go.
    char* Reserve(std::size_t n) {
        if (m_cap - m_size < n) Grow(n);
        return m_data + m_size;
    }
    // Marks the bytes up to `end` (inside the reserved room) as written.
    void Commit(char* end) { m_size = static_cast<std::size_t>(end - m_data); }

    void Append(std::string_view s) {
        char* p = Reserve(s.size());
        if (!s.empty()) std::memcpy(p, s.data(), s.size());
        m_size += s.size();
    }
    void Append(char c) {
        *Reserve(1) = c;
        ++m_size;
    }

    // Removes bytes [from, to).
    void Erase(std::size_t from, std::size_t to) {
        if (to > m_size) to = m_size;
        if (from >= to) return;
        std::memmove(m_data + from, m_data + to, m_size - to);
        m_size -= to - from;
    }
    void Truncate(std::size_t n) {
        if (n < m_size) m_size = n;
    }
    void Clear() { m_size = 0; }

    const char* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    std::string_view view() const { return {m_data ? m_data : "", m_size}; }

private:
    void Grow(std::size_t n) {
        std::size_t cap = m_cap ? m_cap : 4096;
        while (cap - m_size < n) cap *= 2;
        char* p = static_cast<char*>(std::realloc(m_data, cap));
        if (!p) throw std::bad_alloc();
        m_data = p;
        m_cap = cap;
    }

    char* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_cap = 0;
};

// Writes a buffer to a file descriptor completely.
enum class WriteStatus { Ok, BrokenPipe, Error };
WriteStatus WriteAll(int fd, std::string_view data);

}  // namespace tracetext
