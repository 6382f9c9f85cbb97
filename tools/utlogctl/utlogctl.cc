// utlogctl: the unified-tracing components of this installation on the
// command line. Lists every registration with its buffer, switches tracing
// through the buffer's requested state (the component takes it over at its
// next trace call or state query), saves buffers, asks components to reload
// their stop triggers, and shows and edits trace profiles.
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

enum ExitCode { kExitOk = 0, kExitUsage = 1, kExitFailure = 2 };

struct Failure {
    std::string message;
};

std::string J(const std::u16string& s);
std::string J(const std::string& s) {
    std::string out = "\"";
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
        if (e.base != wanted && e.instance != wanted) continue;
        if (auto f = OpenForeign(e.ctrlName)) out.push_back(std::move(f));
    }
    if (out.empty())
        throw Failure{"no registered component named '" + name + "' (" + platform::DescribeSettings() + ")"};
    return out;
}

uint32_t ParseState(const std::string& text) {
    if (text == "on") return 1;
    if (text == "off") return 0;
    try {
        std::size_t used = 0;
        const unsigned long v = std::stoul(text, &used, 0);
        if (used == text.size() && v <= 0xFFFFFFFFul) return static_cast<uint32_t>(v);
    } catch (...) {
    }
    throw Failure{"bad state '" + text + "': give on, off or a number"};
}

int List(bool json) {
    const auto entries = ReadDirectory();
    for (const DirectoryEntry& e : entries) {
        auto f = OpenForeign(e.ctrlName);
        const Utlog_BufferStatus* s = f ? f->status : nullptr;
        if (json) {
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
            std::printf("%-32s buffer %-24s state %u%s records %u size %u offset %u%s attached %u\n",
                        platform::ToUtf8(e.instance).c_str(), platform::ToUtf8(f->key).c_str(), s->currentState,
                        s->requestedState != s->currentState ? (" (requested " + std::to_string(s->requestedState) + ")").c_str() : "",
                        s->recordCounter, s->bufferSize, s->writeOffset, s->wrapped ? " wrapped" : "",
                        s->attachedCount);
        } else {
            std::printf("%-32s (its blocks cannot be opened)\n", platform::ToUtf8(e.instance).c_str());
        }
    }
    if (entries.empty() && !json) std::printf("no registered components\n");
    return kExitOk;
}

int SetState(const std::string& name, const std::string& stateText, double waitSeconds) {
    const uint32_t state = ParseState(stateText);
    auto found = Matching(name);
    for (auto& f : found) Store32(&f->status->requestedState, state);
    if (waitSeconds <= 0) return kExitOk;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(waitSeconds);
    for (;;) {
        bool applied = true;
        for (auto& f : found) applied &= Load32(&f->status->currentState) == state;
        if (applied) return kExitOk;
        if (std::chrono::steady_clock::now() >= deadline)
            throw Failure{"the component has not taken over the state yet (it does at its next trace call)"};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int Save(const std::string& name, const std::string& prefix) {
    std::set<std::u16string> done;
    int rc = kExitOk;
    for (auto& f : Matching(name)) {
        if (!done.insert(f->key).second) continue;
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
    for (auto& f : Matching(name)) platform::SharedAddFetch32(&f->ctrl->triggerReloadNumber, 1);
    return kExitOk;
}

std::string ProfileKey(const std::string& name, const char* sub) {
    if (name.empty() || name.find_first_of("/\\") != std::string::npos) throw Failure{"bad profile name '" + name + "'"};
    return std::string(kProfilesKey) + "\\" + name + "\\" + sub;
}

std::string ValueText(const platform::reg::Value& v) {
    if (v.type == platform::reg::kRegSz) {
        std::u16string s;
        for (std::size_t i = 0; i + 1 < v.data.size(); i += 2) {
            const char16_t c = char16_t(v.data[i] | (v.data[i + 1] << 8));
            if (!c) break;
            s.push_back(c);
        }
        return J(s);
    }
    if (v.data.size() == 4)
        return std::to_string(uint32_t(v.data[0]) | uint32_t(v.data[1]) << 8 | uint32_t(v.data[2]) << 16 |
                              uint32_t(v.data[3]) << 24);
    if (v.data.size() == 1) return std::to_string(v.data[0]);
    // Texts stored as binary (filters, save paths): UTF-16LE.
    std::u16string s;
    for (std::size_t i = 0; i + 1 < v.data.size(); i += 2) {
        const char16_t c = char16_t(v.data[i] | (v.data[i + 1] << 8));
        if (!c) break;
        s.push_back(c);
    }
    return J(s);
}

int ProfileList() {
    std::unique_ptr<Key> key;
    if (Key::Open(kProfilesKey, key) != platform::reg::kOk) return kExitOk;
    std::vector<platform::reg::Value> values;
    key->ListValues(values);
    for (const auto& v : values)
        if (v.name.rfind("Profile_", 0) == 0) std::printf("%s\n", ValueText(v).c_str());
    return kExitOk;
}

int ProfileShow(const std::string& name, bool json) {
    std::string line = "{\"profile\":" + J(name);
    bool any = false;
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
    if (!any) throw Failure{"no profile named '" + name + "'"};
    if (json) std::printf("%s}\n", line.c_str());
    return kExitOk;
}

struct ProfileEdit {
    std::string startup, sizeMb, continuous, path, apply;
};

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
    long rc = 0;
    if (!e.startup.empty()) {
        const uint32_t v = ParseState(e.startup);
        const uint8_t raw[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        rc |= key->SetValue("StartupTraceFlag", platform::reg::kRegBinary, raw, 4);
    }
    if (!e.sizeMb.empty()) rc |= key->SetDword("BufferSize_MB", Number(e.sizeMb, "buffer size"));
    if (!e.continuous.empty()) rc |= key->SetDword("ContinousSaveFlag", Number(e.continuous, "continuous save flag"));
    if (!e.path.empty()) {
        const std::u16string p = platform::ToUtf16(e.path);
        if (p.size() >= UTLOG_PATH_CHARS) throw Failure{"save path longer than 259 characters"};
        rc |= key->SetString("ContinuousSavePath", p);
    }
    if (!e.apply.empty()) {
        std::unique_ptr<Key> triggers;
        if (Key::Create(ProfileKey(name, "TriggerSettings"), triggers) != platform::reg::kOk)
            throw Failure{"cannot open the trigger settings"};
        rc |= triggers->SetDword("ApplyTriggers", Number(e.apply, "apply-triggers flag"));
    }
    if (rc) throw Failure{"the registry store refused a value"};
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    CLI::App app{"Administer unified tracing: registered components, their buffers and profiles."};
    app.require_subcommand(1);
    bool json = false;
    app.add_flag("-j,--json", json, "JSON Lines output (list, profile show)");

    auto* list = app.add_subcommand("list", "every registered component with its buffer, state and counts");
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

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int rc = app.exit(e);
        return rc == 0 ? kExitOk : kExitUsage;
    }
    try {
        if (*list) return List(json);
        if (*st) return SetState(name, state, wait);
        if (*save) return Save(name, prefix);
        if (*reload) return Reload(name);
        if (*plist) return ProfileList();
        if (*pshow) return ProfileShow(name, json);
        if (*pset) return ProfileSet(name, edit);
    } catch (const Failure& f) {
        std::fprintf(stderr, "utlogctl: %s\n", f.message.c_str());
        return kExitFailure;
    }
    return kExitUsage;
}
