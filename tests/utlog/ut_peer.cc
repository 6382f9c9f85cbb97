// A component in a process of its own, driven a line at a time:
//   init NAME MODE          register ("ok" or "fail")
//   trace TEXT              one text record ("1" written, "0" not)
//   traceex APP DN CLID TEXT
//   many N PREFIX           N records "PREFIX <i>"; answers how many were written
//   threads T N PREFIX      T threads, N records each ("PREFIX <thread> <i>")
//   state | set N | save | end
//   hold KEY                takes the buffer mutex of KEY and keeps it
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <atomic>

#include "platform/mutex.h"
#include "platform/text.h"
#include "utlog.h"

namespace {
// The mutex "hold" took: never destroyed, so never unmapped before the end.
platform::NamedMutex* g_held = nullptr;
}  // namespace

int main() {
    Utlog_Handle h = nullptr;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("ready\n");
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        std::string rest;
        std::getline(in >> std::ws, rest);
        std::istringstream args(rest);
        if (cmd == "exit") break;
        if (cmd == "init") {
            std::string name;
            uint32_t mode = 0;
            args >> name >> mode;
            const std::u16string wide = platform::ToUtf16(name);
            Utlog_InitTrace(wide.c_str(), mode, 7, u"peer header", &h);
            std::printf("%s\n", h ? "ok" : "fail");
        } else if (cmd == "trace") {
            std::printf("%u\n", Utlog_TraceText(h, 1, 2, 3, 4, "%s", rest.c_str()));
        } else if (cmd == "traceex") {
            uint32_t app = 0;
            std::string dn, clid, text;
            args >> app >> dn >> clid;
            std::getline(args >> std::ws, text);
            std::printf("%u\n", Utlog_TraceTextEx(h, 1, 2, 3, app, dn.c_str(), clid.c_str(), 4, "%s", text.c_str()));
        } else if (cmd == "many") {
            int n = 0;
            std::string prefix;
            args >> n >> prefix;
            int written = 0;
            for (int i = 0; i < n; ++i) written += Utlog_TraceText(h, 1, 2, 3, 4, "%s %d", prefix.c_str(), i);
            std::printf("%d\n", written);
        } else if (cmd == "threads") {
            int t = 0, n = 0;
            std::string prefix;
            args >> t >> n >> prefix;
            std::atomic<int> written{0};
            std::vector<std::thread> threads;
            for (int k = 0; k < t; ++k)
                threads.emplace_back([&, k] {
                    for (int i = 0; i < n; ++i)
                        written += Utlog_TraceText(h, 1, 2, 3, 4, "%s %d %d", prefix.c_str(), k, i);
                });
            for (auto& th : threads) th.join();
            std::printf("%d\n", written.load());
        } else if (cmd == "state") {
            std::printf("%u\n", Utlog_GetTracingState(h));
        } else if (cmd == "set") {
            uint32_t s = 0;
            args >> s;
            Utlog_SetTracingState(h, s);
            std::printf("ok\n");
        } else if (cmd == "save") {
            std::printf("%u\n", Utlog_SaveBuffer(h));
        } else if (cmd == "end") {
            Utlog_EndTrace(nullptr, &h);
            std::printf("ok\n");
        } else if (cmd == "hold") {
            std::string key;
            args >> key;
            // Kept mapped until the process ends, however it ends (killed, or
            // its input closed first): the kernel then marks the owner dead.
            // A mutex unmapped while held would stay locked for good.
            std::unique_ptr<platform::NamedMutex> held = platform::NamedMutex::Open("Utlog_BufferMutex_" + key);
            const bool ok = held && held->Lock(5000);
            if (ok) g_held = held.release();
            std::printf("%s\n", ok ? "held" : "fail");
        } else {
            std::printf("unknown\n");
        }
    }
    return 0;
}
