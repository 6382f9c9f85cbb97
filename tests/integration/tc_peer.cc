// A second process that loads the trace core and does what it is told, one
// command a line on standard input, answering each with one line:
//   trace LINE GAM TEXT      write one record (tracing switched on first)
//   writer LINE              start a thread that writes LINE until "stop"
//   stop                     stop the writer thread; answers the count written
//   reopen | release         Kxsle_ReopenAllTraceBuffers / Kxsle_ReleaseAllTraceBuffers
//   resize N                 Kxsle_Resize_Buffer(N)
//   thread DESC              start a thread that describes itself and waits
//   count LINE               capacity writeCount wrapped
//   lines N                  Kxsle_Set_Line_Count(N)
//   quiet LINE               tracing off; one thread that only traces LINE and
//                            one that only stops a trace on it, both then idle;
//                            answers their thread ids
//   on LINE                  switch LINE's tracing on, every level
//   buffer LINE              1 when LINE has a buffer here, else 0
//   hold                     take the thread-table lock's path (register a thread) and sleep
//   exit
#include <atomic>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/text.h"
#include "tracecore.h"

int main() {
    std::atomic<bool> stop{false};
    std::atomic<long> written{0};
    std::thread writer;
    std::vector<std::thread> idle;
    std::atomic<bool> quit{false};
    std::string line;
    Kxsle_EnableTracing(1);
    std::cout << "ready" << std::endl;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        if (cmd == "trace") {
            int l, gam;
            std::string text;
            in >> l >> gam;
            std::getline(in, text);
            if (!text.empty() && text[0] == ' ') text.erase(0, 1);
            std::u16string w = platform::ToUtf16(text);
            Kxsle_TraceFunc(gam, l, 0xFF, u"%s", w.c_str());
            std::cout << "ok" << std::endl;
        } else if (cmd == "writer") {
            int l;
            in >> l;
            stop = false;
            writer = std::thread([&, l] {
                long i = 0;
                while (!stop.load()) {
                    Kxsle_TraceFunc(1, l, 0xFF, u"seq %ld", i);
                    ++i;
                }
                written = i;
            });
            std::cout << "ok" << std::endl;
        } else if (cmd == "stop") {
            stop = true;
            if (writer.joinable()) writer.join();
            std::cout << written.load() << std::endl;
        } else if (cmd == "reopen") {
            Kxsle_ReopenAllTraceBuffers();
            std::cout << "ok" << std::endl;
        } else if (cmd == "release") {
            Kxsle_ReleaseAllTraceBuffers();
            Kxsle_EnableTracing(1);
            std::cout << "ok" << std::endl;
        } else if (cmd == "resize") {
            unsigned n;
            in >> n;
            std::cout << Kxsle_Resize_Buffer(n) << std::endl;
        } else if (cmd == "thread") {
            std::string desc;
            std::getline(in, desc);
            if (!desc.empty() && desc[0] == ' ') desc.erase(0, 1);
            std::atomic<bool> ready{false};
            idle.emplace_back([&, desc] {
                Kxsle_SetThreadDescription(desc.c_str());
                ready = true;
                while (!quit.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            });
            while (!ready.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::cout << "ok" << std::endl;
        } else if (cmd == "count") {
            int l;
            in >> l;
            uint32_t cap = 0, wc = 0;
            uint8_t wr = 0;
            Kxsle_Get_Buffer_Size(l, &cap, &wc, &wr);
            std::cout << cap << " " << wc << " " << int(wr) << std::endl;
        } else if (cmd == "quiet") {
            int l;
            in >> l;
            Kxsle_EnableTracing(0);
            std::atomic<int> started{0};
            std::atomic<long> ids[2] = {0, 0};
            for (int k = 0; k < 2; ++k)
                idle.emplace_back([&, k, l] {
                    if (k == 0)
                        Kxsle_TraceFunc(1, l, 0xFF, u"while tracing is off");
                    else
                        Kxsle_StopTrace(l, 7);
                    ids[k] = gettid();
                    ++started;
                    while (!quit.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                });
            while (started.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::cout << ids[0].load() << " " << ids[1].load() << std::endl;
        } else if (cmd == "lines") {
            unsigned n;
            in >> n;
            Kxsle_Set_Line_Count(n);
            std::cout << "ok" << std::endl;
        } else if (cmd == "on") {
            int l;
            in >> l;
            Kxsle_Set_Trace_Mode(l, 1, 0xFF);
            std::cout << "ok" << std::endl;
        } else if (cmd == "buffer") {
            int l;
            in >> l;
            std::cout << (Kxsle_Get_Buffer(l) ? 1 : 0) << std::endl;
        } else if (cmd == "exit") {
            break;
        } else {
            std::cout << "unknown" << std::endl;
        }
    }
    stop = true;
    quit = true;
    if (writer.joinable()) writer.join();
    for (auto& t : idle) t.join();
    return 0;
}
