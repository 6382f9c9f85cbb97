#include "tracereader/source.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace tracereader {
namespace {

// The shared generation number, attached (never created) on first use.
const int32_t* GenerationCell() {
    static CMemoryFile file;  // held for the life of the process
    static const int32_t* const cell = [] {
        return file.Open(u"" KXSLEE_SECTION_GENERATION) && file.Get_Size() >= sizeof(int32_t)
                   ? static_cast<const int32_t*>(file.Get_Memory())
                   : nullptr;
    }();
    return cell;
}

// Whether the line's buffer of this generation exists, without creating it
// (mapping a line here for the first time would create a missing one).
bool BufferExists(uint32_t line, int32_t generation) {
    char name[64];
    Kxsle_LineBufferName(name, sizeof name, generation, line);
    const std::u16string wide(name, name + std::strlen(name));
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

void NoteOwnGeneration() {
    int32_t generation = 0;
    if (!ReadGeneration(generation)) return;
    std::lock_guard<std::mutex> lock(g_renewLock);
    g_renewedKnown = true;
    g_renewedFor = generation;
}

namespace {

// Enters the pages of [p, p + bytes) in the page tables for reading.
void MakeResident(const void* p, std::size_t bytes) {
#ifndef MADV_POPULATE_READ
    constexpr int MADV_POPULATE_READ = 22;  // Linux 5.14
#endif
    if (bytes == 0) return;
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t from = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
    const uintptr_t to = reinterpret_cast<uintptr_t>(p) + bytes;
    (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_READ);
}

}  // namespace

bool ReadGeneration(int32_t& out) {
    const int32_t* cell = GenerationCell();
    if (!cell) return false;
    out = __atomic_load_n(cell, __ATOMIC_ACQUIRE);
    return true;
}

Ring CLineBufferSource::GetRing() {
    Ring ring;
    // Records first, counters after: a writer that moved meanwhile has
    // only moved on, which a reader checks for anyway.
    const uint64_t epoch = GetEpoch();
    const Kxsle_TraceLogRecord* base = GetBuffer();
    const uint32_t mapped = base ? GetMappedSlots() : 0;
    uint32_t size = 0, count = 0;
    bool wrapped = false;
    if (!base || mapped == 0 || !GetBufferSize(size, count, wrapped) || size == 0) return ring;
    ring.base = base;
    ring.slots = std::min(size, mapped);
    ring.count = std::min(count, ring.slots);
    ring.wrapped = wrapped && ring.count != 0;  // emptied between its two stores
    ring.epoch = epoch;
    return ring;
}

// ---- Live lines -----------------------------------------------------------------

CLiveLineSource::CLiveLineSource(uint32_t line) : CLineBufferSource(line) {
    int32_t generation;
    if (ReadGeneration(generation)) RenewMappingsFor(generation);
}

bool CLiveLineSource::GetBufferSize(uint32_t& size, uint32_t& count, bool& wrapped) {
    // The three fields are separate stores of the writer; reading until two
    // reads agree keeps a pair that was never current at once rare.
    uint32_t s = 0, c = 0, prevS = 0, prevC = 0;
    uint8_t w = 0, prevW = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (!Kxsle_Get_Buffer_Size(GetLine(), &s, &c, &w)) return false;
        if (attempt > 0 && s == prevS && c == prevC && (w != 0) == (prevW != 0)) break;
        prevS = s;
        prevC = c;
        prevW = w;
    }
    size = s;
    count = c;
    wrapped = w != 0;
    return true;
}

const Kxsle_TraceLogRecord* CLiveLineSource::GetBuffer() {
    int32_t generation = 0;
    const bool haveGeneration = ReadGeneration(generation);
    if (haveGeneration) RenewMappingsFor(generation);
    const Kxsle_TraceLogRecord* base = nullptr;
    if (Kxsle_Get_Mapped_Slots(GetLine()) != 0) {
        base = Kxsle_Get_Buffer(GetLine());
    } else {
        uint32_t capacity = 0, writeCount = 0;
        uint8_t wrapped = 0;
        if (!Kxsle_Get_Buffer_Size(GetLine(), &capacity, &writeCount, &wrapped) || capacity == 0) return nullptr;
        if (haveGeneration && !BufferExists(GetLine(), generation)) return nullptr;
        base = Kxsle_Get_Buffer(GetLine());
    }
    if (base && base != m_populated) {
        // A reader goes through the whole buffer: its pages are entered in
        // one call rather than one fault each (a fault is costly in a
        // virtual machine). Where the kernel cannot, they fault in as read.
        m_populated = base;
        MakeResident(base, static_cast<std::size_t>(Kxsle_Get_Mapped_Slots(GetLine())) * sizeof *base);
    }
    return base;
}

uint32_t CLiveLineSource::GetMappedSlots() { return Kxsle_Get_Mapped_Slots(GetLine()); }

uint64_t CLiveLineSource::GetEpoch() {
    int32_t generation = 0;
    return ReadGeneration(generation) ? static_cast<uint32_t>(generation) : 0;
}

// ---- Records in memory -------------------------------------------------------------

CSavedLineSource::CSavedLineSource(uint32_t line, std::vector<Kxsle_TraceLogRecord> records)
    : CLineBufferSource(line), m_records(std::move(records)) {}

void CSavedLineSource::SetRecords(std::vector<Kxsle_TraceLogRecord> records) {
    m_records = std::move(records);
    ++m_epoch;
}

bool CSavedLineSource::GetBufferSize(uint32_t& size, uint32_t& count, bool& wrapped) {
    size = count = static_cast<uint32_t>(std::min<std::size_t>(m_records.size(), UINT32_MAX));
    wrapped = false;
    return true;
}

const Kxsle_TraceLogRecord* CSavedLineSource::GetBuffer() { return m_records.empty() ? nullptr : m_records.data(); }

uint32_t CSavedLineSource::GetMappedSlots() {
    return static_cast<uint32_t>(std::min<std::size_t>(m_records.size(), UINT32_MAX));
}

}  // namespace tracereader
