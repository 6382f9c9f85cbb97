/*
 * Turns a GAM id into its display name through an array of pointers indexed by id, filled at
 * compile time from one sorted list, so a look-up needs neither a search nor set-up at run time.
 * Compile-time checks tie the size, order and end ids of the list to that index, and an edit that
 * breaks one of them does not build. The list itself is also handed out for callers that walk the
 * entries.
 */
#include "gamnames.h"

#include <iterator>

namespace kxtrace {
namespace {

// List order is ascending by id and every id appears once, so a binary
// search finds the first entry with a given id.
constexpr GamName kNames[] = {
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

// The order must be strict: two equal neighbours fail as well, which rules out duplicate ids.
constexpr bool Ascending() {
    for (std::size_t i = 1; i < std::size(kNames); ++i)
        if (kNames[i - 1].id >= kNames[i].id) return false;
    return true;
}
static_assert(Ascending());

}  // namespace

const GamName* BuiltInGamNames(std::size_t& count) {
    count = std::size(kNames);
    return kNames;
}

namespace {

// Every id but 0 lies in 15000..18275: one direct look-up per record.
constexpr uint32_t kFirst = 15000, kLast = 18275;
// One pointer per id, 3276 in all; ids without an entry stay null, as 15010 does in slot 10.
struct Index {
    const char* names[kLast - kFirst + 1] = {};
    constexpr Index() {
        for (const GamName& e : kNames)
            if (e.id >= kFirst && e.id <= kLast && !names[e.id - kFirst]) names[e.id - kFirst] = e.name;
    }
};
constexpr Index kIndex;
// Given the ascending order, these end points put every entry but id 0 inside the index, so an id
// above 18275 needs kLast raised too.
static_assert(kNames[0].id == 0 && kNames[1].id == kFirst && kNames[std::size(kNames) - 1].id == kLast);

}  // namespace

// A negative id turns into a large unsigned one, -1 into 4294967295, and so falls above kLast and
// gives null.
const char* FindGamName(int32_t gamId) {
    // Ids are compared as the unsigned 32-bit values the table keeps.
    const uint32_t id = static_cast<uint32_t>(gamId);
    if (id == 0) return kNames[0].name;
    return id >= kFirst && id <= kLast ? kIndex.names[id - kFirst] : nullptr;
}

}  // namespace kxtrace
