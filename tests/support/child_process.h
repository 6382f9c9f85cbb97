#pragma once
// A helper program run as a real second process, spoken to a line at a time
// over pipes: each command line written gets one answer line back. The first
// line the program prints (its start-up status) is kept.
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <vector>
#include <unistd.h>

class ChildProcess {
public:
    explicit ChildProcess(const std::string& program) : ChildProcess(std::vector<std::string>{program}) {}
    // Runs argv[0] (found on PATH when it has no slash) with these arguments.
    explicit ChildProcess(const std::vector<std::string>& argv) {
        int toChild[2], fromChild[2];
        // Close-on-exec, so that a second child does not hold the first's pipes.
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        m_in = fdopen(toChild[1], "w");
        m_out = fdopen(fromChild[0], "r");
        m_firstLine = ReadLine();
    }
    ~ChildProcess() {
        if (m_in) {
            std::fputs("exit\n", m_in);
            std::fflush(m_in);
            std::fclose(m_in);
        }
        if (m_pid > 0) waitpid(m_pid, nullptr, 0);
        if (m_out) std::fclose(m_out);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    const std::string& firstLine() const { return m_firstLine; }
    pid_t pid() const { return m_pid; }

    // Sends one command and returns the answer ("<eof>" when the child is gone).
    std::string Ask(const std::string& command) {
        if (!m_in) return "<eof>";
        std::fputs((command + "\n").c_str(), m_in);
        std::fflush(m_in);
        return ReadLine();
    }
    void Kill() {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        std::fclose(m_in);
        m_in = nullptr;
    }

private:
    std::string ReadLine() {
        char buf[4096];
        if (!m_out || !std::fgets(buf, sizeof buf, m_out)) return "<eof>";
        std::string s(buf);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        return s;
    }
    pid_t m_pid = -1;
    FILE* m_in = nullptr;
    FILE* m_out = nullptr;
    std::string m_firstLine;
};
