// A process that loads the trace core and both remote-control libraries has
// one platform: the settings it read first hold for every library loaded
// later, a message name registered through one library has the same number
// through the others, and named objects follow one instance's rules.
//
// The libraries are loaded with dlopen after this process has read its
// settings and the environment has been changed, so a library with a
// platform of its own would read the changed environment and give itself
// away.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/settings.h"
#include "platform/shm.h"
#include "platform/threadmsg.h"

namespace {

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void* Load(const char* path) {
    void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(h, nullptr) << path << ": " << dlerror();
    return h;
}

template <typename F>
F Find(void* library, const char* name) {
    void* p = library ? dlsym(library, name) : nullptr;
    EXPECT_NE(p, nullptr) << name << ": " << dlerror();
    return reinterpret_cast<F>(p);
}

// The file that holds the code at `address`.
std::string ObjectOf(const void* address) {
    Dl_info info {};
    return dladdr(address, &info) && info.dli_fname ? info.dli_fname : "";
}

}  // namespace

TEST(OnePlatform, ThreeLibrariesShareOnePlatform) {
    const platform::Settings first = platform::GetSettings();
    const uint32_t registeredHere = platform::RegisterMessage("Traceview_Trigger_Message");
    ASSERT_NE(registeredHere, 0u);

    // What a second settings cache would read from now on.
    const std::string elsewhere = first.runDir + "-elsewhere";
    ASSERT_TRUE(platform::MakeDirs(elsewhere + "/state"));
    setenv("KXSLEE_INSTANCE", (first.instance + "_other").c_str(), 1);
    setenv("KXSLEE_RUN_DIR", elsewhere.c_str(), 1);
    setenv("KXSLEE_STATE_DIR", (elsewhere + "/state").c_str(), 1);

    void* core = Load(TRACECORE_LIB);
    void* server = Load(TRACERPCSRV_LIB);
    void* client = Load(TRACERPCCLI_LIB);
    ASSERT_TRUE(core && server && client);

    // Every library reaches the platform's functions in one object.
    using RegisterFn = uint32_t (*)(const std::string&);
    const char* kRegister = "_ZN8platform15RegisterMessageERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE";
    auto viaCore = Find<RegisterFn>(core, kRegister);
    auto viaServer = Find<RegisterFn>(server, kRegister);
    auto viaClient = Find<RegisterFn>(client, kRegister);
    ASSERT_TRUE(viaCore && viaServer && viaClient);
    const std::string platformObject = ObjectOf(reinterpret_cast<void*>(viaCore));
    EXPECT_NE(platformObject.find("libkxplatform.so"), std::string::npos) << platformObject;
    EXPECT_EQ(ObjectOf(reinterpret_cast<void*>(viaServer)), platformObject);
    EXPECT_EQ(ObjectOf(reinterpret_cast<void*>(viaClient)), platformObject);

    // One message table: a name registered anywhere has one number everywhere.
    EXPECT_EQ(viaCore("Traceview_Trigger_Message"), registeredHere);
    EXPECT_EQ(viaServer("TRACEVIEW_TRIGGER_MESSAGE"), registeredHere);
    const uint32_t status = viaClient("Kxsle_Trace_Status_Update");
    EXPECT_NE(status, registeredHere);
    EXPECT_EQ(viaServer("Kxsle_Trace_Status_Update"), status);
    EXPECT_EQ(platform::RegisterMessage("Kxsle_Trace_Status_Update"), status);

    // One settings cache and one naming rule: the trace core's sections carry
    // the instance read first ...
    EXPECT_TRUE(Exists("/dev/shm/" + platform::SharedSection::ObjectName("Kxsle_TRACE_CONTROL")));
    EXPECT_TRUE(Exists("/dev/shm/" + first.instance + ".Kxsle_TRACE_CONTROL"));
    EXPECT_FALSE(Exists("/dev/shm/" + first.instance + "_other.Kxsle_TRACE_CONTROL"));

    // ... the server's endpoint is in the run directory read first ...
    auto start = Find<uint32_t (*)()>(server, "Kxsle_Start_RPC_Server");
    ASSERT_TRUE(start);
    ASSERT_EQ(start(), 0u);
    EXPECT_TRUE(Exists(first.runDir + "/pipe/SLEE_RPC_Pipe"));
    EXPECT_FALSE(Exists(elsewhere + "/pipe/SLEE_RPC_Pipe"));

    // ... and the client finds it there and acts on this process's trace core.
    auto enableRemote = Find<void (*)(int16_t, uint32_t*)>(client, "Kxsle_RPC_EnableTracing");
    auto enabledRemote = Find<int16_t (*)(uint32_t*)>(client, "Kxsle_RPC_TracingEnabled");
    auto enabledHere = Find<int (*)()>(core, "Kxsle_TracingEnabled");
    ASSERT_TRUE(enableRemote && enabledRemote && enabledHere);
    for (int16_t on : {1, 0, 1}) {
        uint32_t rpcStatus = 99;
        enableRemote(on, &rpcStatus);
        ASSERT_EQ(rpcStatus, 0u);
        EXPECT_EQ(enabledHere(), on);
        rpcStatus = 99;
        EXPECT_EQ(enabledRemote(&rpcStatus), on);
        EXPECT_EQ(rpcStatus, 0u);
    }
    // The server's thread and the libraries stay until the process ends.
}
