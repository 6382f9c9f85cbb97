#pragma once
// The one way tests start other processes: a program (found on PATH when its
// name has no slash) or a function run in a forked copy of the test.
//
// A child's standard output and error go to files of its own, so a chatty
// child never blocks on a pipe nobody reads; the test reads them whenever it
// likes (Out, Err, ReadLine). Its standard input is /dev/null, a given text,
// or a pipe the test talks through (Say, Ask). A child still running when its
// object goes is killed and reaped.
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace kxtest {

// Another account to run as (the test must be root to change to it).
struct Account {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;  // supplementary groups
};

struct ChildOptions {
    // The file run, when argv[0] is only the name the process goes by.
    std::string program;
    // "NAME=value" entries set on top of this process's environment (or, with
    // replaceEnvironment, the whole environment); "NAME" alone removes NAME.
    std::vector<std::string> env;
    bool replaceEnvironment = false;
    // Standard input: a pipe the test writes with Say/Ask (talk), else this
    // text followed by end of file (empty: /dev/null).
    bool talk = false;
    std::string input;
    // Standard output is a pipe whose reading end is already closed, as for
    // a program whose reader went away.
    bool outputClosed = false;
    // Standard error is the test's own (shown in its log) rather than a file.
    bool errorToTest = false;
    // Run as this account rather than the test's.
    std::optional<Account> account;
};

struct ChildResult {
    int exitCode = -1;  // -1 when it did not exit by itself
    int signal = 0;     // the signal that ended it, if one did
    bool timedOut = false;
    std::string out, err;
    // The exit code, or 128 + the signal, as a shell reports it.
    int status() const { return signal ? 128 + signal : exitCode; }
};

class Child {
public:
    Child(const std::vector<std::string>& argv, const ChildOptions& options = {}) {
        if (!Prepare(options)) return;
        std::vector<std::string> envStore = Environment(options);
        std::vector<char*> args, envp;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (std::string& e : envStore) envp.push_back(e.data());
        envp.push_back(nullptr);
        const char* program = options.program.empty() ? (argv.empty() ? "" : argv[0].c_str()) : options.program.c_str();
        if (options.account) {
            // posix_spawn cannot change the account: fork, change, exec.
            const Account& a = *options.account;
            const pid_t pid = argv.empty() ? -1 : fork();
            if (pid == 0) {
                dup2(m_childIn, 0);
                dup2(m_childOut, 1);
                dup2(m_childErr, 2);
                if (setgroups(a.groups.size(), a.groups.data()) != 0 || setgid(a.gid) != 0 || setuid(a.uid) != 0)
                    _exit(126);
                execvpe(program, args.data(), envp.data());
                _exit(127);
            }
            if (pid > 0) m_pid = pid;
            CloseChildEnds();
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, m_childIn, 0);
        posix_spawn_file_actions_adddup2(&actions, m_childOut, 1);
        posix_spawn_file_actions_adddup2(&actions, m_childErr, 2);
        pid_t pid = -1;
        const int rc = argv.empty() ? EINVAL : posix_spawnp(&pid, program, &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc == 0) m_pid = pid;
        CloseChildEnds();
    }

    // Runs body() in a forked copy of this process; what it returns is the
    // child's exit code. The copy has this process's threads' memory but only
    // the calling thread, and leaves with _exit (no destructors, no atexit).
    template <class Body>
    static Child Fork(Body&& body, const ChildOptions& options = {}) {
        Child c;
        if (!c.Prepare(options)) return c;
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(c.m_childIn, 0);
            dup2(c.m_childOut, 1);
            dup2(c.m_childErr, 2);
            for (const std::string& e : options.env) {
                const auto eq = e.find('=');
                if (eq == std::string::npos)
                    unsetenv(e.c_str());
                else
                    setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
            }
            int code = 1;
            try {
                code = body();
            } catch (...) {
                code = 125;
            }
            std::fflush(nullptr);
            _exit(code);
        }
        if (pid > 0) c.m_pid = pid;
        c.CloseChildEnds();
        return c;
    }

    Child(Child&& o) noexcept { *this = std::move(o); }
    Child& operator=(Child&& o) noexcept {
        std::swap(m_pid, o.m_pid);
        std::swap(m_dir, o.m_dir);
        std::swap(m_in, o.m_in);
        std::swap(m_childIn, o.m_childIn);
        std::swap(m_childOut, o.m_childOut);
        std::swap(m_childErr, o.m_childErr);
        std::swap(m_readOffset, o.m_readOffset);
        std::swap(m_pending, o.m_pending);
        std::swap(m_result, o.m_result);
        std::swap(m_done, o.m_done);
        return *this;
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    ~Child() {
        if (m_in >= 0) close(m_in);
        if (m_pid > 0 && !m_done) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        CloseChildEnds();
        if (!m_dir.empty()) {
            unlink((m_dir + "/out").c_str());
            unlink((m_dir + "/err").c_str());
            rmdir(m_dir.c_str());
        }
    }

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

    // Everything the child has written so far.
    std::string Out() const { return Slurp(m_dir + "/out"); }
    std::string Err() const { return Slurp(m_dir + "/err"); }

    // The next line of standard output without its line end; "<eof>" when
    // the child ended (or `seconds` passed) before writing one.
    std::string ReadLine(double seconds = 30) {
        const auto until = Deadline(seconds);
        for (;;) {
            const std::string more = Slurp(m_dir + "/out", m_readOffset);
            m_readOffset += more.size();
            m_pending += more;
            if (const auto nl = m_pending.find('\n'); nl != std::string::npos) {
                std::string line = m_pending.substr(0, nl);
                m_pending.erase(0, nl + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return line;
            }
            if (Exited()) {
                // One last look: it may have written just before it ended.
                if (Slurp(m_dir + "/out", m_readOffset).size() > 0) continue;
                if (m_pending.empty()) return "<eof>";
                return std::exchange(m_pending, {});  // a last line without its line end
            }
            if (std::chrono::steady_clock::now() >= until) return "<eof>";
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Writes one line to the child's input (talk mode).
    bool Say(const std::string& line) {
        if (m_in < 0) return false;
        const std::string s = line + "\n";
        std::size_t done = 0;
        while (done < s.size()) {
            const ssize_t n = write(m_in, s.data() + done, s.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // One command line, one answer line.
    std::string Ask(const std::string& line, double seconds = 60) {
        if (!Say(line)) return "<eof>";
        return ReadLine(seconds);
    }
    // End of file on the child's input.
    void CloseInput() {
        if (m_in >= 0) close(m_in);
        m_in = -1;
    }

    bool Signal(int sig) { return m_pid > 0 && !m_done && kill(m_pid, sig) == 0; }

    // Whether it has ended (reaping it when it has); never waits.
    bool Exited() {
        if (m_done || m_pid <= 0) return true;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) != m_pid) return false;
        Finish(status);
        return true;
    }

    // Waits for the end; past `seconds` the child is killed and the result
    // says it timed out.
    ChildResult Wait(double seconds = 60) {
        CloseInput();
        const auto until = Deadline(seconds);
        while (!Exited()) {
            if (std::chrono::steady_clock::now() >= until) {
                Kill();
                m_result.timedOut = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        m_result.out = Out();
        m_result.err = Err();
        return m_result;
    }

    // Ends it now with SIGKILL and reaps it.
    void Kill() {
        CloseInput();
        if (m_pid <= 0 || m_done) return;
        kill(m_pid, SIGKILL);
        int status = 0;
        if (waitpid(m_pid, &status, 0) == m_pid) Finish(status);
    }

private:
    Child() = default;

    static std::chrono::steady_clock::time_point Deadline(double seconds) {
        return std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    }

    static std::string Slurp(const std::string& path, std::size_t from = 0) {
        std::string s;
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            if (from && std::fseek(f, static_cast<long>(from), SEEK_SET) != 0) {
                std::fclose(f);
                return s;
            }
            char buf[8192];
            for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
            std::fclose(f);
        }
        return s;
    }

    static std::vector<std::string> Environment(const ChildOptions& o) {
        std::vector<std::string> env;
        if (!o.replaceEnvironment)
            for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
        for (const std::string& set : o.env) {
            const std::string name = set.substr(0, set.find('='));
            std::erase_if(env, [&](const std::string& e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
            if (set.find('=') != std::string::npos) env.push_back(set);
        }
        return env;
    }

    bool Prepare(const ChildOptions& o) {
        const char* tmp = std::getenv("TMPDIR");
        std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/kxchild.XXXXXX";
        if (!mkdtemp(dir.data())) return false;
        m_dir = dir;
        m_childErr = o.errorToTest ? fcntl(2, F_DUPFD_CLOEXEC, 3)
                                   : open((m_dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (o.outputClosed) {
            int fds[2];
            if (pipe2(fds, O_CLOEXEC) != 0) return false;
            close(fds[0]);
            m_childOut = fds[1];
        } else {
            m_childOut = open((m_dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        }
        if (o.talk || !o.input.empty()) {
            int fds[2];
            if (pipe2(fds, O_CLOEXEC) != 0) return false;
            m_childIn = fds[0];
            m_in = fds[1];
            if (!o.talk) {
                // A short text fits the pipe; a long one is written by a
                // thread of its own so that neither side waits on the other.
                std::thread([fd = m_in, text = o.input] {
                    std::size_t done = 0;
                    signal(SIGPIPE, SIG_IGN);
                    while (done < text.size()) {
                        const ssize_t n = write(fd, text.data() + done, text.size() - done);
                        if (n < 0 && errno == EINTR) continue;
                        if (n <= 0) break;
                        done += static_cast<std::size_t>(n);
                    }
                    close(fd);
                }).detach();
                m_in = -1;
            }
        } else {
            m_childIn = open("/dev/null", O_RDONLY | O_CLOEXEC);
        }
        return m_childIn >= 0 && m_childOut >= 0 && m_childErr >= 0;
    }

    void CloseChildEnds() {
        for (int* fd : {&m_childIn, &m_childOut, &m_childErr}) {
            if (*fd >= 0) close(*fd);
            *fd = -1;
        }
    }

    void Finish(int status) {
        m_done = true;
        if (WIFEXITED(status)) m_result.exitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) m_result.signal = WTERMSIG(status);
    }

    pid_t m_pid = -1;
    std::string m_dir;
    int m_in = -1;  // the test's end of the child's input, in talk mode
    int m_childIn = -1, m_childOut = -1, m_childErr = -1;
    std::size_t m_readOffset = 0;
    std::string m_pending;
    ChildResult m_result;
    bool m_done = false;
};

// Runs a program to its end.
inline ChildResult Run(const std::vector<std::string>& argv, const ChildOptions& options = {}, double seconds = 60) {
    Child c(argv, options);
    if (!c.started()) return {};
    return c.Wait(seconds);
}

// Runs body() in a forked copy of this process to its end; returns its exit
// code, or 128 + the signal that ended it.
template <class Body>
int RunInChild(Body&& body, double seconds = 60) {
    Child c = Child::Fork(std::forward<Body>(body));
    if (!c.started()) return -1;
    return c.Wait(seconds).status();
}

// Starts a program that says with its first line of output that it is
// ready (sleesim: its endpoint is up), and waits for that line to contain
// `ready`. Null when it does not start or says something else. Its errors
// go to the test's own.
inline std::unique_ptr<Child> StartReady(const std::vector<std::string>& argv, const std::string& ready,
                                         double seconds = 30) {
    ChildOptions options;
    options.errorToTest = true;
    auto c = std::make_unique<Child>(argv, options);
    if (!c->started() || c->ReadLine(seconds).find(ready) == std::string::npos) return nullptr;
    return c;
}

// What sleesim says first once its remote-control endpoint is up.
inline constexpr const char* kSleesimReady = "endpoint \\pipe\\SLEE_RPC_Pipe is up";

}  // namespace kxtest

// A helper program of ours as a real second process, spoken to a line at a
// time: each command line written gets one answer line back. The first line
// it prints (its start-up status) is kept. Leaving, it is told "exit".
class ChildProcess {
public:
    explicit ChildProcess(const std::string& program) : ChildProcess(std::vector<std::string>{program}) {}
    explicit ChildProcess(const std::vector<std::string>& argv, const kxtest::ChildOptions& options = Talk())
        : m_child(argv, options) {
        m_firstLine = m_child.ReadLine();
    }
    ~ChildProcess() {
        if (m_child.Say("exit")) m_child.Wait();
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    const std::string& firstLine() const { return m_firstLine; }
    pid_t pid() const { return m_child.pid(); }
    std::string Ask(const std::string& command) { return m_child.Ask(command); }
    void Kill() { m_child.Kill(); }
    kxtest::Child& child() { return m_child; }

private:
    static kxtest::ChildOptions Talk() {
        kxtest::ChildOptions o;
        o.talk = true;
        o.errorToTest = true;
        return o;
    }
    kxtest::Child m_child;
    std::string m_firstLine;
};
