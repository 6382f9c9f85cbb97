#pragma once
// The trace core peer (tc_peer) as a second process; it says "ready" first.
#include "../support/child_process.h"

class Peer : public ChildProcess {
public:
    explicit Peer(const std::string& program) : ChildProcess(program) {}
    explicit Peer(const std::vector<std::string>& argv) : ChildProcess(argv) {}
    bool ready() const { return firstLine() == "ready"; }
};
