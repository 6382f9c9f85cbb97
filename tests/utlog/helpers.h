#pragma once
// What the unified-tracing tests look at from outside a component: its
// objects in shared memory, its profile, and the files it saved.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/shm.h"
#include "platform/text.h"
#include "trcread.h"
#include "utlog_layout.h"
#include "../support/child_process.h"

namespace uttest {

inline std::string Field(const char16_t* f, std::size_t n = UTLOG_NAME_CHARS) {
    std::u16string s;
    for (std::size_t i = 0; i < n && f[i]; ++i) s.push_back(f[i]);
    return platform::ToUtf8(s);
}

// A view of a named block while the test holds it.
template <class T>
struct View {
    std::unique_ptr<platform::SharedSection> section;
    T* operator->() const { return static_cast<T*>(section->data()); }
    explicit operator bool() const { return section && section->size() >= sizeof(T); }
};

template <class T>
View<T> Open(const std::string& name) {
    int error = 0;
    return View<T>{platform::SharedSection::Attach(name, error)};
}

inline View<Utlog_BufferStatus> Status(const std::string& key) { return Open<Utlog_BufferStatus>("Utlog_BufferStatus_" + key); }

inline std::string Profile(const std::string& base, const char* sub) {
    return std::string("SOFTWARE\\Velmor\\UnifiedTracing\\Profiles\\") + base + "\\" + sub;
}

inline void SetDword(const std::string& path, const std::string& name, uint32_t v) {
    std::unique_ptr<platform::reg::Key> key;
    ASSERT_EQ(platform::reg::Key::Create(path, key), 0);
    ASSERT_EQ(key->SetDword(name, v), 0);
}

inline void SetBinaryText(const std::string& path, const std::string& name, const std::u16string& text) {
    std::unique_ptr<platform::reg::Key> key;
    ASSERT_EQ(platform::reg::Key::Create(path, key), 0);
    std::vector<uint8_t> bytes;
    for (char16_t c : text + u'\0') {
        bytes.push_back(uint8_t(c));
        bytes.push_back(uint8_t(c >> 8));
    }
    ASSERT_EQ(key->SetValue(name, platform::reg::kRegBinary, bytes.data(), bytes.size()), 0);
}

inline void SetByte(const std::string& path, const std::string& name, uint8_t v) {
    std::unique_ptr<platform::reg::Key> key;
    ASSERT_EQ(platform::reg::Key::Create(path, key), 0);
    ASSERT_EQ(key->SetValue(name, platform::reg::kRegBinary, &v, 1), 0);
}

// Stores stop trigger i of `base` (action 1 stop, 2 save).
inline void StoreTrigger(const std::string& base, int i, const std::u16string& filterText, uint8_t isGlobal,
                         uint32_t action, uint32_t percent, const std::u16string& savePath = u"") {
    const std::string key = Profile(base, "TriggerSettings");
    const std::string prefix = "Trigger_" + std::to_string(i);
    SetBinaryText(key, prefix + "_Filter", filterText);
    SetByte(key, prefix + "_IsGlobal", isGlobal);
    SetDword(key, prefix + "_Option", action);
    SetDword(key, prefix + "_BufferSize", percent);
    if (action == 2) SetBinaryText(key, prefix + "_SaveOnPath", savePath);
}

// The Linux file of a save to a Windows-form path (".trc" appended).
inline std::string TraceFile(const std::string& windowsPath) { return platform::MapPath(windowsPath + ".trc"); }

inline utlogdump::TrcFile ReadTrc(const std::string& file) {
    utlogdump::TrcFile out;
    std::string error;
    EXPECT_TRUE(utlogdump::ReadTrcFile(file, out, error)) << error;
    return out;
}

// Runs a command line of ours (written as a shell would read it) and returns
// its exit code, and its standard output in `output`.
inline int RunProgram(const std::string& command, std::string* output = nullptr) {
    kxtest::ChildOptions options;
    options.errorToTest = true;
    const kxtest::ChildResult r = kxtest::Run({"/bin/sh", "-c", command}, options);
    if (output) *output = r.out;
    return r.exitCode;
}

}  // namespace uttest
