// utlogdump: prints the records of unified-tracing .trc files, oldest first,
// as text or as JSON Lines.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/text.h"
#include "trcread.h"

namespace {

// These values are the process's exit status, so scripts can tell a bad command line from a file
// or output failure.
enum ExitCode { kExitOk = 0, kExitUsage = 1, kExitFailure = 2 };

// Success only means that stdio took the line; buffered output can still fail later, which the
// final flush in main catches.
bool Emit(const std::string& line) {
    return std::fwrite(line.data(), 1, line.size(), stdout) == line.size() && std::fputc('\n', stdout) != EOF;
}

}  // namespace

int main(int argc, char** argv) {
    // With the signal ignored, a closed pipe shows up as a failed write and main can return
    // kExitFailure instead of being killed.
    std::signal(SIGPIPE, SIG_IGN);
    CLI::App app{"Print the records of unified-tracing .trc files, oldest first.\n"
                 "Leading continuation slots of a wrapped buffer are skipped; damaged slots are\n"
                 "reported on standard error and the rest is printed."};
    std::vector<std::string> files;
    bool json = false, header = false;
    // The check runs during parsing, so a missing file is a usage error and nothing is printed for
    // the other files either.
    app.add_option("files", files, "trace files (.trc)")->required()->check(CLI::ExistingFile);
    app.add_flag("-j,--json", json, "one JSON object per record (JSON Lines)");
    app.add_flag("-H,--header", header, "print each file's header text first");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Prints the help or the error message. A help request gives 0; CLI11's various error
        // codes are all folded into kExitUsage.
        const int rc = app.exit(e);
        return rc == 0 ? kExitOk : kExitUsage;
    }

    int rc = kExitOk;
    for (const std::string& path : files) {
        utlogdump::TrcFile file;
        std::string error;
        if (!utlogdump::ReadTrcFile(path, file, error)) {
            std::fprintf(stderr, "utlogdump: %s\n", error.c_str());
            // The failure is remembered while the remaining files are still printed; a later good
            // file does not reset it.
            rc = kExitFailure;
            continue;
        }
        const std::string head = platform::ToUtf8(file.header);
        if (header) {
            const std::string line = json ? "{\"file\":" + utlogdump::JsonString(path) +
                                                ",\"header\":" + utlogdump::JsonString(head) + "}"
                                          : "# " + path + ": " + head;
            if (!Emit(line)) return kExitFailure;
        }
        for (const utlogdump::TrcRecord& r : file.records)
            if (!Emit(json ? utlogdump::FormatJson(r) : utlogdump::FormatText(r))) {
                std::fprintf(stderr, "utlogdump: cannot write the output: %s\n", std::strerror(errno));
                return kExitFailure;
            }
        // Damage is only a warning and leaves the exit status alone. Skipped leading slots are
        // normal for a wrapped buffer and do not trigger it.
        if (file.damagedSlots || file.trailingBytes)
            std::fprintf(stderr, "utlogdump: %s: %u damaged slot(s), %u trailing byte(s) skipped\n", path.c_str(),
                         file.damagedSlots, file.trailingBytes);
    }
    if (std::fflush(stdout) != 0) return kExitFailure;
    return rc;
}
