// utlogctl: the unified-tracing components of this installation on the
// command line. Lists every registration with its buffer, switches tracing
// through the buffer's requested state (the component takes it over at its
// next trace call or state query), saves buffers, asks components to reload
// their stop triggers, and shows and edits trace profiles and their stop
// triggers.
#include <CLI/CLI.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "trcsave.h"

namespace {

using namespace utlog;
using platform::reg::Key;

// Text that the option parser accepts but a command later refuses, such as a bad state or profile
// name, ends with kExitFailure. kExitUsage is for errors the parser itself finds, such as a
// missing argument or a --percent that is no integer.
enum ExitCode { kExitOk = 0, kExitUsage = 1, kExitFailure = 2 };

// Thrown by the command functions and their helpers and caught once in main, which prints the
// message with the program name in front and returns kExitFailure. Throwing also unwinds a held
// TriggerEditLock, so a failed edit does not keep the mutex.
struct Failure {
    std::string message;
};

std::string J(const std::u16string& s);
// Quotes a text as a JSON string. Only the quote, the backslash and bytes below 0x20 are escaped;
// UTF-8 sequences pass through byte by byte.
std::string J(const std::string& s) {
    std::string out = "\"";
    // The loop variable must be unsigned: as a signed char, a UTF-8 byte of 0x80 or more would be
    // negative and fall into the control-character branch.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}
std::string J(const std::u16string& s) { return J(platform::ToUtf8(s)); }

// Registrations whose base or instance name is `name`.
std::vector<std::unique_ptr<CForeign>> Matching(const std::string& name) {
    std::vector<std::unique_ptr<CForeign>> out;
    const std::u16string wanted = platform::ToUtf16(name);
    for (const DirectoryEntry& e : ReadDirectory()) {
        // One base name can match several instances, so the commands built on this function act on
        // each match and not just on the first.
        if (e.base != wanted && e.instance != wanted) continue;
        // An entry whose blocks cannot be opened is dropped, so callers get no null pointers. The
        // check below then makes sure they never get an empty list either.
        if (auto f = OpenForeign(e.ctrlName)) out.push_back(std::move(f));
    }
    if (out.empty())
        throw Failure{"no registered component named '" + name + "' (" + platform::DescribeSettings() + ")"};
    return out;
}

// Turns on, off or a number into a state value. Base 0 lets stoul read prefixes: "0x10" gives 16
// and "010" gives 8.
uint32_t ParseState(const std::string& text) {
    if (text == "on") return 1;
    if (text == "off") return 0;
    try {
        std::size_t used = 0;
        const unsigned long v = std::stoul(text, &used, 0);
        // The length test refuses trailing text ("5x" stops at used = 1 of 2), and the range test
        // matters where unsigned long has 64 bits. Either failure, like an exception from stoul,
        // falls through to the one Failure below.
        if (used == text.size() && v <= 0xFFFFFFFFul) return static_cast<uint32_t>(v);
    } catch (...) {
    }
    throw Failure{"bad state '" + text + "': give on, off or a number"};
}

// Prints one line per directory entry, as text or as a JSON object. An entry that cannot be opened
// is still listed, so a registration does not vanish from the output.
int List(bool json) {
    const auto entries = ReadDirectory();
    for (const DirectoryEntry& e : entries) {
        auto f = OpenForeign(e.ctrlName);
        // s is null when the registration did not open; both output forms test it before they read
        // any counter.
        const Utlog_BufferStatus* s = f ? f->status : nullptr;
        if (json) {
            // The object is built in two steps and closed only at the printf. An entry that cannot
            // be opened therefore still yields valid JSON, with just its instance, base and
            // header.
            std::string line = "{\"instance\":" + J(e.instance) + ",\"base\":" + J(e.base) +
                               ",\"header\":" + J(e.header);
            if (f && s) {
                line += ",\"buffer\":" + J(f->key) + ",\"sharingMode\":" + std::to_string(f->sharingMode) +
                        ",\"state\":" + std::to_string(s->currentState) +
                        ",\"requested\":" + std::to_string(s->requestedState) +
                        ",\"records\":" + std::to_string(s->recordCounter) +
                        ",\"bufferSize\":" + std::to_string(s->bufferSize) +
                        ",\"writeOffset\":" + std::to_string(s->writeOffset) +
                        ",\"wrapped\":" + std::to_string(s->wrapped) +
                        ",\"attached\":" + std::to_string(s->attachedCount) +
                        ",\"continuousSave\":" + std::to_string(s->continuousSave) +
                        ",\"savedFiles\":" + std::to_string(s->saveFileCount) +
                        ",\"savePath\":" + J(GetField(s->savePath, UTLOG_PATH_CHARS)) +
                        ",\"applyTriggers\":" + std::to_string(f->ctrl->applyTriggers);
            }
            std::printf("%s}\n", line.c_str());
        } else if (f && s) {
            // The c_str() pointers come from temporaries, which live until the end of the full
            // expression, so they stay valid while printf runs. Moving one into a variable
            // beforehand would leave it dangling.
            std::printf("%-32s buffer %-24s state %u%s records %u size %u offset %u%s attached %u\n",
                        platform::ToUtf8(e.instance).c_str(), platform::ToUtf8(f->key).c_str(), s->currentState,
                        s->requestedState != s->currentState ? (" (requested " + std::to_string(s->requestedState) + ")").c_str() : "",
                        s->recordCounter, s->bufferSize, s->writeOffset, s->wrapped ? " wrapped" : "",
                        s->attachedCount);
        } else {
            std::printf("%-32s (its blocks cannot be opened)\n", platform::ToUtf8(e.instance).c_str());
        }
    }
    // JSON output stays empty when nothing is registered, so a reader of JSON Lines sees zero
    // objects and no stray text.
    if (entries.empty() && !json) std::printf("no registered components\n");
    return kExitOk;
}

// Stores the request in each matching buffer first and only then waits, so all components can
// switch during the same waiting time. Without a positive wait it returns at once, and success
// then means only that the request was stored.
int SetState(const std::string& name, const std::string& stateText, double waitSeconds) {
    const uint32_t state = ParseState(stateText);
    auto found = Matching(name);
    for (auto& f : found) Store32(&f->status->requestedState, state);
    if (waitSeconds <= 0) return kExitOk;
    // The steady clock keeps the waiting time right when the system time is changed meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(waitSeconds);
    for (;;) {
        bool applied = true;
        // Each round starts again from true and looks at every buffer, so success needs all of
        // them in the wanted state in the same round.
        for (auto& f : found) applied &= Load32(&f->status->currentState) == state;
        if (applied) return kExitOk;
        // The deadline is tested after the states, so a change seen in the last round still counts
        // as success. On a timeout the request stays stored and the component can still take it
        // over later.
        if (std::chrono::steady_clock::now() >= deadline)
            throw Failure{"the component has not taken over the state yet (it does at its next trace call)"};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Saves each matching buffer once and prints the path of each file written. A failed save is
// reported and remembered in rc, but the remaining buffers are still tried.
int Save(const std::string& name, const std::string& prefix) {
    std::set<std::u16string> done;
    int rc = kExitOk;
    for (auto& f : Matching(name)) {
        // Registrations can share a buffer, and its key identifies it. With insert returning false
        // for a key already seen, a shared buffer is not written twice to the same path.
        if (!done.insert(f->key).second) continue;
        // The prefix and the key are joined with nothing between them: prefix "/tmp/run_" and key
        // "ABC" give "/tmp/run_ABC". A folder must therefore end with its separator, or its name
        // becomes part of the file name.
        const std::u16string path =
            (prefix.empty() ? GetField(f->status->savePath, UTLOG_PATH_CHARS) : platform::ToUtf16(prefix)) + f->key;
        if (SaveForeign(*f, path)) {
            std::printf("%s\n", TraceFilePath(path).c_str());
        } else {
            std::fprintf(stderr, "utlogctl: could not save %s to %s: %s\n", platform::ToUtf8(f->key).c_str(),
                         TraceFilePath(path).c_str(), platform::ToUtf8(LastError()).c_str());
            rc = kExitFailure;
        }
    }
    return rc;
}

int Reload(const std::string& name) {
    // The number is raised atomically in the component's control block, so two reload requests
    // made at the same time both count. Nothing here waits for the component to act on it.
    for (auto& f : Matching(name)) platform::SharedAddFetch32(&f->ctrl->triggerReloadNumber, 1);
    return kExitOk;
}

std::string ProfileKey(const std::string& name, const char* sub) {
    // The name becomes one element of a registry path, so a separator in it would reach another
    // key and an empty name would leave a gap in the path. Profile "web" with sub "TraceSettings"
    // gives kProfilesKey\web\TraceSettings.
    if (name.empty() || name.find_first_of("/\\") != std::string::npos) throw Failure{"bad profile name '" + name + "'"};
    return std::string(kProfilesKey) + "\\" + name + "\\" + sub;
}

std::string ValueText(const platform::reg::Value& v) {
    // The string type is tested before the sizes, so that a short string of four bytes is not
    // shown as a number.
    if (v.type == platform::reg::kRegSz) {
        std::u16string s;
        for (std::size_t i = 0; i + 1 < v.data.size(); i += 2) {
            const char16_t c = char16_t(v.data[i] | (v.data[i + 1] << 8));
            if (!c) break;
            s.push_back(c);
        }
        return J(s);
    }
    // Four bytes are put together lowest first, whatever the value's type: 2C 01 00 00 prints as
    // 300.
    if (v.data.size() == 4)
        return std::to_string(uint32_t(v.data[0]) | uint32_t(v.data[1]) << 8 | uint32_t(v.data[2]) << 16 |
                              uint32_t(v.data[3]) << 24);
    if (v.data.size() == 1) return std::to_string(v.data[0]);
    // Texts stored as binary (filters, save paths): UTF-16LE.
    std::u16string s;
    // Reads whole pairs up to the first zero unit, so a terminator is not shown and an odd last
    // byte is ignored.
    for (std::size_t i = 0; i + 1 < v.data.size(); i += 2) {
        const char16_t c = char16_t(v.data[i] | (v.data[i + 1] << 8));
        if (!c) break;
        s.push_back(c);
    }
    return J(s);
}

int ProfileList() {
    std::unique_ptr<Key> key;
    // A missing profiles key means that there are no profiles yet, which is an empty list and no
    // failure.
    if (Key::Open(kProfilesKey, key) != platform::reg::kOk) return kExitOk;
    std::vector<platform::reg::Value> values;
    key->ListValues(values);
    // The rfind call with position 0 can match only at the start of the name, so it works as a
    // prefix test; other values under the key are skipped.
    for (const auto& v : values)
        if (v.name.rfind("Profile_", 0) == 0) std::printf("%s\n", ValueText(v).c_str());
    return kExitOk;
}

int ProfileShow(const std::string& name, bool json) {
    std::string line = "{\"profile\":" + J(name);
    bool any = false;
    // Either key may be missing, and the other is still shown. In JSON the values of both go into
    // one flat object without the key's name, while the text form puts the key's name before each
    // value.
    for (const char* sub : {"TraceSettings", "TriggerSettings"}) {
        std::unique_ptr<Key> key;
        if (Key::Open(ProfileKey(name, sub), key) != platform::reg::kOk) continue;
        std::vector<platform::reg::Value> values;
        key->ListValues(values);
        for (const auto& v : values) {
            any = true;
            if (json)
                line += "," + J(v.name) + ":" + ValueText(v);
            else
                std::printf("%s\\%s = %s\n", sub, v.name.c_str(), ValueText(v).c_str());
        }
    }
    // Values are counted, not keys: a profile whose keys exist but hold nothing is reported as
    // missing. The JSON line is printed only after this check, so a failure leaves standard output
    // empty.
    if (!any) throw Failure{"no profile named '" + name + "'"};
    if (json) std::printf("%s}\n", line.c_str());
    return kExitOk;
}

// The fields are texts so that an empty one can mean "option not given" and leave the stored value
// alone. With numbers, a given 0 could not be told from a missing option.
struct ProfileEdit {
    std::string startup, sizeMb, continuous, path, apply;
};

// Follows the same number rules as ParseState, without on and off; `what` names the option in the
// message.
uint32_t Number(const std::string& text, const char* what) {
    try {
        std::size_t used = 0;
        const unsigned long v = std::stoul(text, &used, 0);
        if (used == text.size() && v <= 0xFFFFFFFFul) return static_cast<uint32_t>(v);
    } catch (...) {
    }
    throw Failure{std::string("bad ") + what + " '" + text + "'"};
}

int ProfileSet(const std::string& name, const ProfileEdit& e) {
    std::unique_ptr<Key> key;
    if (Key::Create(ProfileKey(name, "TraceSettings"), key) != platform::reg::kOk)
        throw Failure{"cannot open the profile in the registry store " + platform::reg::StorePath()};
    // The results of the writes are or-ed together, so one nonzero code survives later successes
    // and is reported at the end. This relies on success being zero.
    long rc = 0;
    if (!e.startup.empty()) {
        const uint32_t v = ParseState(e.startup);
        // This flag is stored as four binary bytes, lowest first, and not as a dword value: state
        // 1 becomes 01 00 00 00.
        const uint8_t raw[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        rc |= key->SetValue("StartupTraceFlag", platform::reg::kRegBinary, raw, 4);
    }
    if (!e.sizeMb.empty()) rc |= key->SetDword("BufferSize_MB", Number(e.sizeMb, "buffer size"));
    if (!e.continuous.empty()) rc |= key->SetDword("ContinousSaveFlag", Number(e.continuous, "continuous save flag"));
    if (!e.path.empty()) {
        const std::u16string p = platform::ToUtf16(e.path);
        // The limit leaves room for the terminator in a field of UTLOG_PATH_CHARS units: 259 units
        // pass and 260 are refused.
        if (p.size() >= UTLOG_PATH_CHARS) throw Failure{"save path longer than 259 characters"};
        rc |= key->SetString("ContinuousSavePath", p);
    }
    if (!e.apply.empty()) {
        // The trigger key is opened only when this option is given, so that setting other options
        // does not create an empty TriggerSettings key.
        std::unique_ptr<Key> triggers;
        if (Key::Create(ProfileKey(name, "TriggerSettings"), triggers) != platform::reg::kOk)
            throw Failure{"cannot open the trigger settings"};
        rc |= triggers->SetDword("ApplyTriggers", Number(e.apply, "apply-triggers flag"));
    }
    if (rc) throw Failure{"the registry store refused a value"};
    return kExitOk;
}

// ---- Stop triggers of a profile ----------------------------------------------
// Trigger i is the group of values "Trigger_<i>" + suffix in the profile's
// TriggerSettings key, numbered from 0 without gaps up to NumStopTriggers - 1,
// stored as the trace core stores its triggers (binary values: the filter and
// save path as UTF-16LE texts with their terminator, IsGlobal one byte, the
// action and the percentage four bytes).

const char* const kTriggerSuffixes[] = {"_Filter", "_IsGlobal", "_Option", "_BufferSize", "_SaveOnPath"};

std::string TriggerPrefix(uint32_t i) { return "Trigger_" + std::to_string(i); }

// One trigger as stored, filled by ReadTrigger even when it is unusable, so that the list can show
// it together with the reason.
struct StoredTrigger {
    bool hasFilter = false;
    std::u16string filter;
    uint8_t isGlobal = 0;
    int32_t action = 0;
    int32_t percent = 0;
    std::u16string savePath;
    std::string problem;  // why the library leaves it out; empty when it loads it
};

// Puts up to `bytes` bytes together, lowest first. A missing value reads as 0 and a short one as
// if padded with zeros, so the caller cannot tell a stored 0 from no value.
uint64_t ReadLittle(const Key& key, const std::string& name, std::size_t bytes) {
    std::vector<uint8_t> data;
    uint32_t type = 0;
    uint64_t v = 0;
    if (key.QueryValue(name, &type, &data) == platform::reg::kOk)
        for (std::size_t i = 0; i < bytes && i < data.size(); ++i) v |= uint64_t(data[i]) << (8 * i);
    return v;
}

// Returns whether the value exists, not whether it has text: a stored empty text gives true and an
// empty `out`. When the value is missing, `out` keeps its old content.
bool ReadUtf16(const Key& key, const std::string& name, std::u16string& out) {
    std::vector<uint8_t> data;
    uint32_t type = 0;
    if (key.QueryValue(name, &type, &data) != platform::reg::kOk) return false;
    out.clear();
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        const char16_t c = char16_t(data[i] | (data[i + 1] << 8));
        if (!c) break;
        out.push_back(c);
    }
    return true;
}

// Why a filter text does not parse, or empty when it does.
std::string FilterProblem(const std::u16string& text) {
    // Tested before parsing so that an empty text gets its own message.
    if (text.empty()) return "empty filter";
    try {
        // Parsing happens in the constructor and reports errors by exception; the object itself is
        // not used. The catch-all comes last so that the three known errors can give their
        // position.
        filter::wide::CManualFilter parsed{std::u16string_view(text)};
        return {};
    } catch (const filter::CUnknownSymbol& e) {
        return "filter does not parse: unexpected character at position " + std::to_string(e.position);
    } catch (const filter::CUnexpectedIdentifier& e) {
        return "filter does not parse: '" + std::string(filter::TokenText(e.token)) + "' not allowed at position " +
               std::to_string(e.position);
    } catch (const filter::CBracketsMismatch& e) {
        return "filter does not parse: brackets do not match at position " + std::to_string(e.position);
    } catch (...) {
        return "filter does not parse";
    }
}

StoredTrigger ReadTrigger(const Key& key, uint32_t i) {
    const std::string prefix = TriggerPrefix(i);
    StoredTrigger t;
    t.hasFilter = ReadUtf16(key, prefix + "_Filter", t.filter);
    t.isGlobal = static_cast<uint8_t>(ReadLittle(key, prefix + "_IsGlobal", 1));
    t.action = static_cast<int32_t>(ReadLittle(key, prefix + "_Option", 4));
    t.percent = static_cast<int32_t>(ReadLittle(key, prefix + "_BufferSize", 4));
    // The save path is read for save triggers only, so a value left behind by another action does
    // not show up in the list.
    if (t.action == 2) ReadUtf16(key, prefix + "_SaveOnPath", t.savePath);
    // The reasons go from basic to specific and the first one found is kept. A trigger with action
    // 3 is reported for its action even when its filter would not parse either.
    if (!t.hasFilter)
        t.problem = "no filter stored";
    else if (t.action == 3)
        t.problem = "action 3 is never loaded";
    else
        t.problem = FilterProblem(t.filter);
    CStopTrigger probe;
    // The last word is left to the function that builds a trigger, tried on a throwaway object and
    // only when no reason was found before. This catches refusals that the checks above do not
    // know.
    if (t.problem.empty() && !MakeStopTrigger(t.filter, t.isGlobal, t.action, t.percent, t.savePath, probe))
        t.problem = "not loaded";
    return t;
}

std::string ActionName(int32_t action) {
    if (action == 1) return "stop";
    if (action == 2) return "save";
    return "action " + std::to_string(action);
}

// Trigger edits of every utlogctl are serialised: two adds never take the
// same number, and a removal never renumbers under another edit.
class TriggerEditLock {
public:
    TriggerEditLock() : m_mutex(platform::NamedMutex::Open("Utlog_TriggerEditMutex")) {
        // When this throws, the object was never completed and its destructor does not run, so a
        // mutex that was not obtained is not unlocked.
        if (!m_mutex || !m_mutex->Lock(5000)) throw Failure{"another stop-trigger edit is still running"};
    }
    ~TriggerEditLock() { m_mutex->Unlock(); }
    TriggerEditLock(const TriggerEditLock&) = delete;
    TriggerEditLock& operator=(const TriggerEditLock&) = delete;

private:
    std::unique_ptr<platform::NamedMutex> m_mutex;
};

// Adding creates the key when needed; listing and removing do not, so they report a missing key
// instead of leaving an empty one behind. The returned pointer is never null.
std::unique_ptr<Key> OpenTriggerSettings(const std::string& name, bool create) {
    std::unique_ptr<Key> key;
    const std::string path = ProfileKey(name, "TriggerSettings");
    const long rc = create ? Key::Create(path, key) : Key::Open(path, key);
    if (rc == platform::reg::kNotFound && !create) throw Failure{"profile '" + name + "' has no stop triggers"};
    if (rc != platform::reg::kOk || !key)
        throw Failure{"cannot open the trigger settings of '" + name + "' in the registry store " +
                      platform::reg::StorePath()};
    return key;
}

uint32_t StoredCount(const Key& key) {
    std::vector<uint8_t> data;
    uint32_t type = 0;
    // A missing count is 0, so the first trigger added to a new profile gets number 0.
    if (key.QueryValue("NumStopTriggers", &type, &data) != platform::reg::kOk) return 0;
    // The size is checked here because ReadLittle would quietly accept a shorter or longer value
    // and so give a wrong count to the edits that renumber by it.
    if (data.size() != 4) throw Failure{"NumStopTriggers is not a 4-byte value; fix it with kxreg"};
    return static_cast<uint32_t>(ReadLittle(key, "NumStopTriggers", 4));
}

int ListTriggers(const std::string& name, bool json) {
    auto key = OpenTriggerSettings(name, false);
    const uint32_t count = StoredCount(*key);
    // Caps the loop at what components read, so a damaged, huge count does not produce endless
    // lines. The full count is still named in the warning, which goes to standard error and keeps
    // JSON output clean.
    const uint32_t shown = count > kMaxStopTriggers ? kMaxStopTriggers : count;
    for (uint32_t i = 0; i < shown; ++i) {
        const StoredTrigger t = ReadTrigger(*key, i);
        if (json) {
            std::printf("{\"profile\":%s,\"trigger\":%u,\"filter\":%s,\"action\":%d,\"global\":%s,\"percent\":%d,"
                        "\"savePath\":%s,\"loaded\":%s%s}\n",
                        J(name).c_str(), i, t.hasFilter ? J(t.filter).c_str() : "null", t.action,
                        t.isGlobal ? "true" : "false", t.percent, J(t.savePath).c_str(),
                        t.problem.empty() ? "true" : "false",
                        t.problem.empty() ? "" : (",\"problem\":" + J(t.problem)).c_str());
        } else {
            std::printf("%u  %-9s %-6s %3d%%  %s", i, ActionName(t.action).c_str(), t.isGlobal ? "global" : "local",
                        t.percent, platform::ToUtf8(t.filter).c_str());
            if (t.action == 2) std::printf("  -> %s", platform::ToUtf8(t.savePath).c_str());
            if (!t.problem.empty()) std::printf("  (left out: %s)", t.problem.c_str());
            std::printf("\n");
        }
    }
    if (count > kMaxStopTriggers)
        std::fprintf(stderr, "utlogctl: NumStopTriggers is %u; components read only the first %u\n", count,
                     kMaxStopTriggers);
    if (count == 0 && !json) std::printf("no stop triggers\n");
    return kExitOk;
}

// Holds the options of "trigger add". The parser writes only options that were given, so these
// initial values are the defaults.
struct NewTrigger {
    std::string filter, action = "stop", savePath;
    int percent = 0;
    bool global = false;
};

void SetBinary(Key& key, const std::string& name, const void* data, std::size_t size) {
    if (key.SetValue(name, platform::reg::kRegBinary, data, size) != platform::reg::kOk)
        throw Failure{"the registry store refused " + name};
}

void SetUtf16(Key& key, const std::string& name, const std::u16string& text) {
    const std::vector<uint8_t> bytes = platform::ToUtf16LeBytes(text);
    SetBinary(key, name, bytes.data(), bytes.size());
}

// Shifts the bytes out one by one, so the stored order does not depend on the machine: 300 is
// written as 2C 01 00 00 and ReadLittle gives 300 back.
void SetLittle32(Key& key, const std::string& name, uint32_t v) {
    const uint8_t raw[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    SetBinary(key, name, raw, 4);
}

// Checks all input before it takes the lock, so a bad argument neither waits for another edit nor
// creates the key. Under the lock it writes the group first and the count last.
int AddTrigger(const std::string& name, const NewTrigger& wanted) {
    int32_t action;
    if (wanted.action == "stop")
        action = 1;
    else if (wanted.action == "save")
        action = 2;
    else
        action = static_cast<int32_t>(Number(wanted.action, "action (stop, save or a number)"));
    const std::u16string filterText = platform::ToUtf16(wanted.filter);
    if (const std::string problem = FilterProblem(filterText); !problem.empty()) throw Failure{problem};
    if (wanted.percent < 0 || wanted.percent > 100)
        throw Failure{"bad percentage " + std::to_string(wanted.percent) + ": give 0 to 100 (above 95 counts as 95)"};
    const std::u16string path = platform::ToUtf16(wanted.savePath);
    // The number is tested and not the word, so an action given as "2" must meet the same path
    // rules as "save".
    if (action == 2) {
        if (path.empty()) throw Failure{"a save trigger needs --save-path (folder and name prefix)"};
        // A prefix such as "app_" is refused, while "c:\traces\app_" passes. Only the presence of
        // a separator is tested, not whether the folder exists.
        if (path.find_first_of(u"/\\") == std::u16string::npos)
            throw Failure{"save path '" + wanted.savePath + "' names no folder: end the folder with \\ or /"};
        if (path.size() >= UTLOG_PATH_CHARS) throw Failure{"save path longer than 259 characters"};
    } else if (!path.empty()) {
        throw Failure{"--save-path is only for save triggers"};
    }

    TriggerEditLock lock;
    auto key = OpenTriggerSettings(name, true);
    const uint32_t n = StoredCount(*key);
    // The count is read under the lock, so n is still the next free number when it is used below.
    if (n >= kMaxStopTriggers)
        throw Failure{"profile '" + name + "' already has " + std::to_string(n) + " stop triggers, the most read"};
    // The group is written whole (with no value left over from an older
    // trigger of that number) before the count takes it in.
    const std::string prefix = TriggerPrefix(n);
    for (const char* suffix : kTriggerSuffixes) key->DeleteValue(prefix + suffix);
    SetUtf16(*key, prefix + "_Filter", filterText);
    const uint8_t isGlobal = wanted.global ? 1 : 0;
    SetBinary(*key, prefix + "_IsGlobal", &isGlobal, 1);
    SetLittle32(*key, prefix + "_Option", static_cast<uint32_t>(action));
    SetLittle32(*key, prefix + "_BufferSize", static_cast<uint32_t>(wanted.percent));
    if (action == 2) SetUtf16(*key, prefix + "_SaveOnPath", path);
    // This write makes the trigger visible. If an earlier one fails, the old count still hides the
    // unfinished group, and the next add clears and reuses that number.
    if (key->SetDword("NumStopTriggers", n + 1) != platform::reg::kOk)
        throw Failure{"the registry store refused NumStopTriggers"};
    // The number stands alone on its line so that a script can read it. It holds only until a
    // trigger with a lower number is removed.
    std::printf("%u\n", n);
    return kExitOk;
}

int RemoveTrigger(const std::string& name, const std::string& numberText) {
    const uint32_t at = Number(numberText, "trigger number");
    TriggerEditLock lock;
    auto key = OpenTriggerSettings(name, false);
    const uint32_t n = StoredCount(*key);
    // This also guarantees n >= 1, so the n - 1 used further down cannot wrap around.
    if (at >= n)
        throw Failure{"profile '" + name + "' has no stop trigger " + numberText + " (it has " + std::to_string(n) +
                      ")"};
    // A component loading meanwhile sees the triggers before `at` until the
    // ones after it have moved down, never a mixture of two numberings.
    if (key->SetDword("NumStopTriggers", at) != platform::reg::kOk)
        throw Failure{"the registry store refused NumStopTriggers"};
    // With four triggers and at = 1, the count is first set to 1; then 2 moves to 1 and 3 moves to
    // 2, the old group 3 is deleted and the count becomes 3. Going upward matters, as each group
    // is copied before it is overwritten.
    for (uint32_t i = at; i + 1 < n; ++i) {
        for (const char* suffix : kTriggerSuffixes) {
            std::vector<uint8_t> data;
            uint32_t type = 0;
            const std::string to = TriggerPrefix(i) + suffix;
            if (key->QueryValue(TriggerPrefix(i + 1) + suffix, &type, &data) == platform::reg::kOk) {
                if (key->SetValue(to, type, data.data(), data.size()) != platform::reg::kOk)
                    throw Failure{"the registry store refused " + to + "; NumStopTriggers is now " +
                                  std::to_string(at)};
            } else {
                // A value that the next trigger lacks must go from this one too. Otherwise a stop
                // trigger moved onto a save trigger's number would inherit its save path.
                key->DeleteValue(to);
            }
        }
    }
    // The last group has been copied down, or was itself the one to remove, so its old values are
    // cleared before the count is set again.
    for (const char* suffix : kTriggerSuffixes) key->DeleteValue(TriggerPrefix(n - 1) + suffix);
    if (key->SetDword("NumStopTriggers", n - 1) != platform::reg::kOk)
        throw Failure{"the registry store refused NumStopTriggers; it is now " + std::to_string(at)};
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    // With the signal ignored, writing to a closed pipe, as in "utlogctl list | head -1", gives an
    // error from the write and does not kill the process, so the exit handlers still run.
    std::signal(SIGPIPE, SIG_IGN);
    // Runs on a normal end of the process, whether a command succeeded or failed, but not when a
    // signal kills it.
    std::atexit([] { utlog::ReleaseMainMutex(); });
    CLI::App app{"Administer unified tracing: registered components, their buffers and profiles."};
    app.require_subcommand(1);
    bool json = false;
    // The flag belongs to the program and not to a subcommand, so it is given first: "utlogctl -j
    // trigger list web".
    app.add_flag("-j,--json", json, "JSON Lines output (list, profile show, trigger list)");

    auto* list = app.add_subcommand("list", "every registered component with its buffer, state and counts");
    // Several subcommands write into these same variables. That works because exactly one of them
    // is accepted per run; they must also stay alive until parsing is done, since the parser keeps
    // references to them.
    std::string name, state, prefix;
    double wait = 0;
    auto* st = app.add_subcommand("state", "switch a component's tracing (through the requested state)");
    st->add_option("component", name, "base or instance name")->required();
    st->add_option("state", state, "on, off or a number")->required();
    st->add_option("-w,--wait", wait, "seconds to wait until the component has taken the state over");
    auto* save = app.add_subcommand("save", "save a component's buffer to a .trc file");
    save->add_option("component", name, "base or instance name")->required();
    save->add_option("-p,--path", prefix, "folder and name prefix (default: the buffer's continuous-save path)");
    auto* reload = app.add_subcommand("reload", "ask a component to reload its stop triggers");
    reload->add_option("component", name, "base or instance name")->required();
    auto* profile = app.add_subcommand("profile", "show and edit trace profiles");
    profile->require_subcommand(1);
    auto* plist = profile->add_subcommand("list", "the profile list");
    auto* pshow = profile->add_subcommand("show", "a profile's settings and triggers");
    pshow->add_option("name", name, "profile (base name)")->required();
    auto* pset = profile->add_subcommand("set", "change a profile (takes effect when the buffer is created anew)");
    ProfileEdit edit;
    pset->add_option("name", name, "profile (base name)")->required();
    pset->add_option("--startup", edit.startup, "tracing state of a new buffer: on, off or a number");
    pset->add_option("--size-mb", edit.sizeMb, "buffer size in units of 1,008,000 bytes");
    pset->add_option("--continuous", edit.continuous, "1: save the buffer each time it fills");
    pset->add_option("--path", edit.path, "continuous-save folder and name prefix");
    pset->add_option("--apply-triggers", edit.apply, "1: match records against the stop triggers");

    auto* trigger = app.add_subcommand("trigger", "list, add and remove a profile's stop triggers");
    trigger->require_subcommand(1);
    auto* tlist = trigger->add_subcommand("list", "the stop triggers in the order components read them");
    tlist->add_option("name", name, "profile (base name)")->required();
    NewTrigger wanted;
    std::string number;
    auto* tadd = trigger->add_subcommand("add", "append a stop trigger (prints its number)");
    tadd->add_option("name", name, "profile (base name)")->required();
    tadd->add_option("filter", wanted.filter, "filter expression, e.g. 'MESSAGE HAS \"alarm\"'")->required();
    tadd->add_option("-a,--action", wanted.action, "stop (default), save, or an action number");
    tadd->add_option("--percent", wanted.percent, "share of the buffer written after the match first (0-100)");
    tadd->add_flag("-g,--global", wanted.global, "act on every registered component, not this one alone");
    tadd->add_option("--save-path", wanted.savePath, "save triggers: folder and file name prefix");
    auto* tremove = trigger->add_subcommand("remove", "remove a stop trigger; later ones move down by one");
    tremove->add_option("name", name, "profile (base name)")->required();
    tremove->add_option("number", number, "trigger number (see trigger list)")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // The exit call prints the help or the error text and returns 0 for --help. Its other
        // codes are all mapped to kExitUsage, so callers see only the three codes of ExitCode.
        const int rc = app.exit(e);
        return rc == 0 ? kExitOk : kExitUsage;
    }
    try {
        // A subcommand converts to true when it was given on the command line. The nested ones are
        // tested directly, as their parents "profile" and "trigger" do nothing themselves.
        if (*list) return List(json);
        if (*st) return SetState(name, state, wait);
        if (*save) return Save(name, prefix);
        if (*reload) return Reload(name);
        if (*plist) return ProfileList();
        if (*pshow) return ProfileShow(name, json);
        if (*pset) return ProfileSet(name, edit);
        if (*tlist) return ListTriggers(name, json);
        if (*tadd) return AddTrigger(name, wanted);
        if (*tremove) return RemoveTrigger(name, number);
    } catch (const Failure& f) {
        std::fprintf(stderr, "utlogctl: %s\n", f.message.c_str());
        return kExitFailure;
    }
    return kExitUsage;
}
