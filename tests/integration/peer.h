#pragma once
// Starts a helper program as a real second process and talks to it a line
// at a time over pipes.
#include <csignal>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

class Peer {
public:
    explicit Peer(const std::string& program) {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            close(toChild[1]);
            close(fromChild[0]);
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        m_in = fdopen(toChild[1], "w");
        m_out = fdopen(fromChild[0], "r");
        m_ready = ReadLine() == "ready";
    }
    ~Peer() {
        if (m_in) {
            std::fputs("exit\n", m_in);
            std::fflush(m_in);
            std::fclose(m_in);
        }
        if (m_pid > 0) {
            int status;
            waitpid(m_pid, &status, 0);
        }
        if (m_out) std::fclose(m_out);
    }
    bool ready() const { return m_ready; }
    pid_t pid() const { return m_pid; }

    std::string Ask(const std::string& command) {
        std::fputs((command + "\n").c_str(), m_in);
        std::fflush(m_in);
        return ReadLine();
    }
    void Kill() {
        kill(m_pid, SIGKILL);
        int status;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        std::fclose(m_in);
        m_in = nullptr;
    }

private:
    std::string ReadLine() {
        char buf[512];
        if (!m_out || !std::fgets(buf, sizeof buf, m_out)) return "";
        std::string s(buf);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        return s;
    }
    pid_t m_pid = -1;
    FILE* m_in = nullptr;
    FILE* m_out = nullptr;
    bool m_ready = false;
};
