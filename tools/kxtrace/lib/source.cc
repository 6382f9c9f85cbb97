#include "source.h"

#include <mutex>
#include <string>

namespace kxtrace {
namespace {

// The shared generation number, attached (never created) on first use.
const int32_t* GenerationCell() {
    static CMemoryFile file;  // held for the life of the process
    static const int32_t* const cell = [] {
        return file.Open(u"Kxsle_GENERATION") && file.Get_Size() >= sizeof(int32_t)
                   ? static_cast<const int32_t*>(file.Get_Memory())
                   : nullptr;
    }();
    return cell;
}

// Whether the line's buffer of this generation exists, without creating it
// (mapping a line here for the first time would create a missing one).
bool BufferExists(uint32_t line, int32_t generation) {
    const std::string name = "Kxsle_TRACE_FILE__" + std::to_string(generation) + "_" + std::to_string(line);
    const std::u16string wide(name.begin(), name.end());
    CMemoryFile probe;
    return probe.Open(wide.c_str()) != 0;
}

// The generation this process's mappings were last renewed for. Renewing
// maps every line of the process again, so it is done once per generation.
std::mutex g_renewLock;
bool g_renewedKnown = false;
int32_t g_renewedFor = 0;

void RenewMappingsFor(int32_t generation) {
    std::lock_guard<std::mutex> lock(g_renewLock);
    if (!g_renewedKnown) {
        // The mappings made when the library loaded belong to the generation
        // current then; take that as the starting point.
        g_renewedKnown = true;
        g_renewedFor = generation;
        return;
    }
    if (g_renewedFor == generation) return;
    Kxsle_ReopenAllTraceBuffers();
    g_renewedFor = generation;
}

}  // namespace

bool ReadGeneration(int32_t& out) {
    const int32_t* cell = GenerationCell();
    if (!cell) return false;
    out = __atomic_load_n(cell, __ATOMIC_ACQUIRE);
    return true;
}

LiveLineSource::LiveLineSource(uint32_t line) : m_line(line) {
    int32_t generation;
    if (ReadGeneration(generation)) RenewMappingsFor(generation);
}

LiveLineSource::~LiveLineSource() = default;

bool LiveLineSource::ReadCounters(Counters& out) {
    // The three fields are separate stores of the writer; reading until two
    // reads agree keeps a pair that was never current at once rare.
    Counters a, b;
    for (int attempt = 0; attempt < 4; ++attempt) {
        uint8_t w = 0;
        if (!Kxsle_Get_Buffer_Size(m_line, &a.capacity, &a.writeCount, &w)) return false;
        a.wrapped = w != 0;
        if (attempt > 0 && a == b) break;
        b = a;
    }
    out = a;
    return true;
}

const Kxsle_TraceLogRecord* LiveLineSource::Map(uint32_t& slots, uint64_t& epoch) {
    slots = 0;
    uint32_t capacity = 0, writeCount = 0;
    uint8_t wrapped = 0;
    if (!Kxsle_Get_Buffer_Size(m_line, &capacity, &writeCount, &wrapped)) return nullptr;

    int32_t generation = 0;
    const bool haveGeneration = ReadGeneration(generation);
    if (haveGeneration) RenewMappingsFor(generation);

    const Kxsle_TraceLogRecord* base = nullptr;
    if (Kxsle_Get_Mapped_Slots(m_line) != 0) {
        base = Kxsle_Get_Buffer(m_line);
    } else if (capacity != 0 && (!haveGeneration || BufferExists(m_line, generation))) {
        base = Kxsle_Get_Buffer(m_line);
    }
    if (!base) return nullptr;
    slots = Kxsle_Get_Mapped_Slots(m_line);
    if (slots == 0) return nullptr;
    epoch = static_cast<uint32_t>(generation);
    return base;
}

}  // namespace kxtrace
