// Trace profiles and stop-trigger settings in the registry store.
#include "internal.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace utlog {
namespace {

using platform::reg::Key;

// A value of exactly four bytes (of any type), little-endian.
bool ReadU32(const Key& key, const std::string& name, uint32_t& out) {
    std::vector<uint8_t> data;
    uint32_t type = 0;
    // `out` is written only on success, so callers can preset a default and ignore the result.
    if (key.QueryValue(name, &type, &data) != platform::reg::kOk || data.size() != 4) return false;
    out = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
    return true;
}

// As many little-endian bytes as the value has, up to the size of T.
template <class T>
T ReadFixed(const Key& key, const std::string& name) {
    std::vector<uint8_t> data;
    uint32_t type = 0;
    uint64_t value = 0;
    if (key.QueryValue(name, &type, &data) == platform::reg::kOk)
        for (std::size_t i = 0; i < sizeof(T) && i < data.size(); ++i) value |= uint64_t(data[i]) << (8 * i);
    // A missing value gives 0, and a short one is filled with zero bits, not sign-extended: the
    // single byte FF read as int32_t is 255, not -1.
    return static_cast<T>(value);
}

// A UTF-16LE text value up to its terminator; false when missing.
bool ReadText(const Key& key, const std::string& name, std::u16string& out, std::size_t maxBytes = SIZE_MAX) {
    std::vector<uint8_t> data;
    uint32_t type = 0;
    // `out` is cleared only after this test, so a missing or oversized value leaves the caller's
    // text alone.
    if (key.QueryValue(name, &type, &data) != platform::reg::kOk || data.size() > maxBytes) return false;
    out.clear();
    // Goes by byte pairs; an odd last byte is dropped.
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (c == 0) break;
        out.push_back(c);
    }
    return true;
}

std::string ProfileKey(const CRegistration& r, const char* sub) {
    // Built from the base name, without the process id, so every instance of a component uses the
    // same profile.
    return std::string(kProfilesKey) + "\\" + Utf8(r.names.base) + "\\" + sub;
}

}  // namespace

void ReadOrCreateProfile(CRegistration& r) {
    Utlog_BufferStatus* s = r.status;
    // The size used when the store cannot be opened or holds no four-byte value; the other
    // settings then stay as the status block has them.
    uint32_t megabytes = 1;
    std::unique_ptr<Key> list;
    bool listCreated = false;
    if (Key::Create(kProfilesKey, list, &listCreated) == platform::reg::kOk && list) {
        uint32_t profiles = 0;
        if (listCreated)
            list->SetDword("NumberOfProfiles", 0);
        else
            profiles = ReadFixed<uint32_t>(*list, "NumberOfProfiles");
        std::unique_ptr<Key> settings;
        bool created = false;
        if (Key::Create(ProfileKey(r, "TraceSettings"), settings, &created) == platform::reg::kOk && settings) {
            // Whether the key is new decides the direction: a new profile is filled from the
            // status block, an existing one overwrites the block.
            if (created) {
                // The old count is the new entry's index: with 3 profiles this writes "Profile_3"
                // and the count becomes 4.
                list->SetString("Profile_" + std::to_string(profiles), r.names.base);
                list->SetDword("NumberOfProfiles", profiles + 1);
                const uint32_t startup = s->currentState;
                // Stored as four little-endian bytes, the form ReadU32 puts together again on a
                // later start.
                uint8_t raw[4] = {uint8_t(startup), uint8_t(startup >> 8), uint8_t(startup >> 16), uint8_t(startup >> 24)};
                settings->SetValue("StartupTraceFlag", platform::reg::kRegBinary, raw, 4);
                settings->SetDword("BufferSize_MB", 1);
                settings->SetDword("ContinousSaveFlag", s->continuousSave);
                settings->SetString("ContinuousSavePath", GetField(s->savePath, UTLOG_PATH_CHARS));
            } else {
                uint32_t v = 0;
                if (ReadU32(*settings, "StartupTraceFlag", v)) s->currentState = v;
                if (ReadU32(*settings, "BufferSize_MB", v)) megabytes = v;
                if (ReadU32(*settings, "ContinousSaveFlag", v)) s->continuousSave = v;
                std::u16string path;
                // The byte limit still admits a path that fills the field with no room for a
                // terminator. The length test after it turns that one away, so PutField never has
                // to cut a path.
                if (ReadText(*settings, "ContinuousSavePath", path, UTLOG_PATH_CHARS * 2) &&
                    path.size() < UTLOG_PATH_CHARS)
                    PutField(s->savePath, UTLOG_PATH_CHARS, path);
            }
        }
    }
    // A size that does not fit 32 bits gives no usable buffer, as 0 does.
    const uint64_t bytes = uint64_t(megabytes) * UTLOG_MEGABYTE;
    // With a megabyte of 1,048,576 bytes, 4095 still fits, while 4096 gives exactly 2^32 and so
    // becomes 0.
    s->bufferSize = bytes > UINT32_MAX ? 0 : static_cast<uint32_t>(bytes);
}

bool MakeStopTrigger(std::u16string_view filterText, uint8_t isGlobal, int32_t action, int32_t percent,
                     std::u16string savePath, CStopTrigger& out) {
    if (action == 3 || filterText.empty()) return false;
    // The filter's constructor throws on text it cannot parse. It runs before the other fields are
    // set, so a refused trigger leaves `out` unchanged.
    try {
        out.filter = boost::make_shared<filter::wide::CManualFilter>(filterText);
    } catch (...) {
        return false;
    }
    out.isGlobal = isGlobal;
    out.action = action;
    out.percent = percent;
    out.savePath = std::move(savePath);
    return true;
}

void LoadStopTriggers(CRegistration& r) {
    std::unique_ptr<Key> key;
    bool created = false;
    if (Key::Create(ProfileKey(r, "TriggerSettings"), key, &created) != platform::reg::kOk || !key) return;
    // A new key gets the current apply flag and a count of 0, so there is nothing to load.
    if (created) {
        key->SetDword("ApplyTriggers", r.ctrl->applyTriggers);
        key->SetDword("NumStopTriggers", 0);
        return;
    }
    uint32_t apply = 0;
    ReadU32(*key, "ApplyTriggers", apply);
    // Passed on to the control block even when no triggers follow; a missing value counts as 0.
    r.ctrl->applyTriggers = apply;
    uint32_t count = 0;
    ReadU32(*key, "NumStopTriggers", count);
    if (apply == 0 || count == 0) return;
    if (count > kMaxStopTriggers) count = kMaxStopTriggers;
    if (!r.mutex) return;
    platform::NamedMutexLock lock(r.mutex.get(), kMutexWaitMs);
    if (!lock.held()) return;
    auto list = std::make_shared<TriggerList>();
    for (uint32_t i = 0; i < count; ++i) {
        const std::string prefix = "Trigger_" + std::to_string(i);
        std::u16string text;
        // A missing number is skipped and does not end the loop, so gaps in the numbering are
        // allowed.
        if (!ReadText(*key, prefix + "_Filter", text)) continue;
        const int32_t action = ReadFixed<int32_t>(*key, prefix + "_Option");
        std::u16string path;
        // Only action 2 has a save path; for the others it stays empty.
        if (action == 2) ReadText(*key, prefix + "_SaveOnPath", path);
        CStopTrigger t;
        // The value stored under "_BufferSize" is handed over as the trigger's percent.
        if (MakeStopTrigger(text, ReadFixed<uint8_t>(*key, prefix + "_IsGlobal"), action,
                            ReadFixed<int32_t>(*key, prefix + "_BufferSize"), path, t))
            list->push_back(std::move(t));
    }
    ProcessState& p = Process();
    // Taken only after all store reads, so threads that want the trigger list wait just for the
    // pointer swap.
    std::lock_guard<std::mutex> guard(p.triggerLock);
    // A thread that copied the old pointer keeps that list alive until it has finished with it.
    p.triggers = std::move(list);
}

}  // namespace utlog
