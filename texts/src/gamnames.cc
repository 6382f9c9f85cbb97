/*
 * Keeps a table of GAM ids and names, looks entries up both ways and converts the table to and
 * from a compact byte form. The entries stay in the order they were added, and Reindex derives two
 * lookup structures from them that hold positions in m_entries. Every change to the entries must
 * therefore be followed by Reindex before the next lookup by id. Serialize and Parse mirror each
 * other, so a change to the layout has to be made in both.
 */
#include "tracetext/gamnames.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace tracetext {
namespace {

constexpr BuiltInGamName kNames[] = {
    {0, "SCE_App"},      {15000, "SShil"},   {15001, "SIdleA"},   {15002, "SSysIn"},  {15003, "SLoader"},
    {15004, "SInterp"},  {15005, "SSystem"}, {15006, "SEvent"},   {15007, "SBtv"},    {15008, "STrace"},
    {15009, "SDbg"},     {15020, "ExecObj"}, {15021, "File"},     {15022, "Channel"}, {15023, "Voice"},
    {15024, "Fax"},      {15025, "Speech"},  {15026, "Signal"},   {15027, "Addr"},    {15028, "Mbox"},
    {15029, "Msg"},      {15030, "AdrXlt"},  {15031, "PDL"},      {15032, "MsgHdr"},  {15033, "MsgBody"},
    {15034, "Bag"},      {15035, "NameSr"},  {15036, "OpnLck"},   {15037, "Prompt"},  {15038, "Lang"},
    {15039, "FormM"},    {15040, "TempM"},   {15041, "SrCtx"},    {15042, "DlArN"},   {15043, "DlArW"},
    {15044, "DlArP"},    {15045, "DlArL"},   {15046, "MsgMark"},  {15047, "Batch"},   {15048, "MTA"},
    {15049, "MsgQue"},   {15051, "OpProf"},  {15060, "G_Tel"},    {15061, "G_Voice"}, {15062, "G_Fax"},
    {15063, "G_SR"},     {15064, "G_Addr"},  {15065, "G_Msg"},    {15066, "G_File"},  {15067, "G_Oper"},
    {15068, "G_Event"},  {15069, "G_Timer"}, {15070, "G_Str"},    {15071, "G_Rsc"},   {15072, "G_Prog"},
    {15073, "G_Util"},   {15080, "G_ldap"},  {18270, "AC_Mtg"},   {18271, "AC_Cnf"},  {18272, "AC_Chr"},
    {18273, "AC_Mgr"},   {18274, "AC_Scr"},  {18275, "AC_Api"},
};
static_assert(std::size(kNames) == 63);

// The widest id span indexed directly (4 bytes an id).
constexpr uint64_t kMaxDenseSpan = 1u << 16;

// Lowest byte first: 15000 is 0x3A98, so two bytes of it are 98 3A.
void PutLe(std::string& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Reads forward through a byte string. m_at never passes the end, which keeps size - m_at from
// wrapping; a read that does not fit returns false and moves nothing.
class Bytes {
public:
    explicit Bytes(std::string_view s) : m_s(s) {}
    bool Take(int bytes, uint64_t& v) {
        if (m_s.size() - m_at < static_cast<std::size_t>(bytes)) return false;
        // Cleared first because Parse reads a marker and then the real number into the same
        // variable.
        v = 0;
        for (int i = 0; i < bytes; ++i) v |= uint64_t(static_cast<unsigned char>(m_s[m_at + i])) << (8 * i);
        m_at += static_cast<std::size_t>(bytes);
        return true;
    }
    bool Text(std::size_t n, std::string& out) {
        if (m_s.size() - m_at < n) return false;
        out.assign(m_s.data() + m_at, n);
        m_at += n;
        return true;
    }
    std::size_t left() const { return m_s.size() - m_at; }

private:
    std::string_view m_s;
    std::size_t m_at = 0;
};

}  // namespace

const BuiltInGamName* BuiltInGamNames(std::size_t& count) {
    count = std::size(kNames);
    return kNames;
}

const CGamNameTable& CGamNameTable::BuiltIn() {
    // Built on the first call and shared from then on; C++ runs the initialisation of a local
    // static once even when several threads arrive together.
    static const CGamNameTable table = [] {
        CGamNameTable t;
        t.FillBuiltIn();
        return t;
    }();
    return table;
}

void CGamNameTable::FillBuiltIn() {
    m_entries.clear();
    for (const BuiltInGamName& e : kNames) m_entries.push_back({e.id, e.name});
    Reindex();
}

void CGamNameTable::Clear() {
    m_entries.clear();
    Reindex();
}

void CGamNameTable::Add(uint32_t id, std::string name) {
    m_entries.push_back({id, std::move(name)});
    // Rebuilds the whole index for one entry, so bulk loads such as Parse fill m_entries directly
    // and call Reindex once.
    Reindex();
}

bool CGamNameTable::RemoveAt(std::size_t index) {
    if (index >= m_entries.size()) return false;
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(index));
    // The entries behind the removed one have moved down by one, so the stored positions are
    // stale.
    Reindex();
    return true;
}

void CGamNameTable::Reindex() {
    m_dense.clear();
    m_sparse.clear();
    m_denseFrom = 0;
    if (m_entries.empty()) return;
    // The direct table covers the span of the ids other than 0 when that is
    // small; 0 and ids outside it go to the map.
    uint32_t lo = UINT32_MAX, hi = 0;
    for (const GamName& e : m_entries) {
        if (e.id == 0) continue;
        lo = std::min(lo, e.id);
        hi = std::max(hi, e.id);
    }
    // When 0 is the only id present, lo stays above hi and there is no direct table. The built-in
    // ids run from 15000 to 18275, a span of 3276, well within the limit of 65536.
    const bool dense = lo <= hi && uint64_t(hi) - lo + 1 <= kMaxDenseSpan;
    if (dense) {
        m_denseFrom = lo;
        m_dense.assign(hi - lo + 1, -1);
    }
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const uint32_t id = m_entries[i].id;
        // The unsigned subtraction also sorts out id 0: with lo at 15000 it wraps to 4294952296,
        // past the end of the table, and the entry goes to the map.
        if (dense && id - lo < m_dense.size()) {
            // Of several entries with one id the first wins; -1 marks an id without an entry.
            if (m_dense[id - lo] < 0) m_dense[id - lo] = static_cast<int32_t>(i);
        } else {
            m_sparse.emplace(id, i);  // keeps the first
        }
    }
}

const std::string* CGamNameTable::FindSparse(uint32_t id) const {
    auto it = m_sparse.find(id);
    // The pointer leads into m_entries, so it must not be kept across a change to the table.
    return it == m_sparse.end() ? nullptr : &m_entries[it->second].name;
}

// Scans in entry order, so the first of equal names wins. The result 0 means either no match or an
// entry whose id is 0.
uint32_t CGamNameTable::FindGamId(std::string_view name) const {
    for (const GamName& e : m_entries)
        if (e.name == name) return e.id;
    return 0;
}

std::string CGamNameTable::Serialize() const {
    std::string out;
    const uint64_t n = m_entries.size();
    // 0xFFFF in the short count announces a four-byte count, so a table of exactly 65535 entries
    // already needs the long form.
    if (n < 0xFFFF) {
        PutLe(out, n, 2);
    } else {
        PutLe(out, 0xFFFF, 2);
        PutLe(out, n, 4);
    }
    for (const GamName& e : m_entries) {
        PutLe(out, e.id, 4);
        const uint64_t len = e.name.size();
        if (len < 0xFF) {
            PutLe(out, len, 1);
        } else if (len < 0xFFFE) {
            // A name of 300 bytes gets the length FF 2C 01. Length 0xFFFE takes the four-byte form
            // below, because Parse refuses that value in the two-byte place.
            PutLe(out, 0xFF, 1);
            PutLe(out, len, 2);
        } else {
            PutLe(out, 0xFF, 1);
            PutLe(out, 0xFFFF, 2);
            PutLe(out, len, 4);
        }
        out += e.name;
    }
    return out;
}

bool CGamNameTable::Parse(std::string_view bytes, CGamNameTable& out, std::string& error, std::size_t maxEntries,
                          std::size_t maxName) {
    Bytes in(bytes);
    uint64_t count = 0;
    if (!in.Take(2, count)) {
        error = "the file is too short to hold a count of entries";
        return false;
    }
    if (count == 0xFFFF && !in.Take(4, count)) {
        error = "the file ends inside its count of entries";
        return false;
    }
    if (count > maxEntries) {
        error = "the file claims " + std::to_string(count) + " entries (at most " + std::to_string(maxEntries) + ")";
        return false;
    }
    // Every entry takes at least 5 bytes: refuse a count the file cannot hold
    // before reserving room for it.
    if (count * 5 > in.left()) {
        error = "the file ends before its " + std::to_string(count) + " entries";
        return false;
    }
    CGamNameTable t;
    t.m_entries.reserve(static_cast<std::size_t>(count));
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t id = 0, len = 0;
        bool ok = in.Take(4, id) && in.Take(1, len);
        if (ok && len == 0xFF) {
            ok = in.Take(2, len);
            if (ok && len == 0xFFFF) ok = in.Take(4, len);
            else if (ok && len == 0xFFFE) {
                error = "entry " + std::to_string(i + 1) + " has a name length of an unknown kind";
                return false;
            }
        }
        if (ok && len > maxName) {
            error = "entry " + std::to_string(i + 1) + " has a name of " + std::to_string(len) + " bytes";
            return false;
        }
        std::string name;
        if (!ok || !in.Text(static_cast<std::size_t>(len), name)) {
            error = "the file ends inside entry " + std::to_string(i + 1);
            return false;
        }
        t.m_entries.push_back({static_cast<uint32_t>(id), std::move(name)});
    }
    // Leftover bytes mean that the count and the contents disagree, so the whole input is refused.
    if (in.left() != 0) {
        error = "the file has " + std::to_string(in.left()) + " bytes after its last entry";
        return false;
    }
    t.Reindex();
    // The caller's table is replaced only here; a failed parse leaves it as it was.
    out = std::move(t);
    return true;
}

}  // namespace tracetext
