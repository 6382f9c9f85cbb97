// kxreg: the administrator's tool for this installation's registry store.
//
//   kxreg list [KEY]                       sub-keys and values of a key
//   kxreg query KEY [VALUE]                values with their data
//   kxreg set KEY VALUE --type T DATA      write a value (creates the key)
//   kxreg delete KEY [VALUE]               delete a value, or a key with all below it
//   kxreg export KEY                       a key and all below it as text
//
// Exit status: 0 done, 1 the operation failed, 2 the command line is wrong.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <CLI/CLI.hpp>

#include "platform/registry.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "regtext.h"

namespace {

namespace reg = platform::reg;

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
// Export starts at depth 0. A key at depth 512 is still written with its values, but its sub-keys
// are not, and no error is reported.
constexpr std::size_t kMaxExportDepth = 512;

const char kUsageText[] =
    "usage: kxreg COMMAND [ARGS]\n"
    "\n"
    "The registry store of this installation (KXSLEE_INSTANCE, KXSLEE_STATE_DIR).\n"
    "Key paths are written with '\\', optionally after HKLM\\ or HKEY_LOCAL_MACHINE\\;\n"
    "names of keys and values compare without regard to case.\n"
    "\n"
    "commands:\n"
    "  list [KEY]                      sub-keys and values of KEY (default: the top)\n"
    "  query KEY [VALUE]               values of KEY with their data, or one value\n"
    "  set KEY VALUE --type T DATA     write VALUE (T: sz, dword or binary); creates KEY\n"
    "  delete KEY [VALUE]              delete VALUE, or KEY with everything below it\n"
    "  export KEY                      KEY and everything below it as text\n"
    "\n"
    "'kxreg COMMAND --help' tells more about a command.\n";

// One row of the command table. main checks the number of arguments against minArgs and maxArgs
// before it calls run, so the run functions index args without testing its size. The type is empty
// unless --type was given, and the result of run is the exit status.
struct Command {
    const char* name;
    const char* help;
    int (*run)(const std::vector<std::string>& args, const std::string& type);
    std::size_t minArgs, maxArgs;
    bool takesType;
};

std::string Describe(long rc) {
    switch (rc) {
    case reg::kNotFound: return "not found";
    case reg::kAccessDenied: return "access denied";
    case reg::kOutOfMemory: return "out of memory";
    case reg::kInvalidParameter: return "invalid name or path";
    case reg::kBadDb: return "the registry store is damaged";
    case reg::kIoFailed: return "the registry store could not be read or written (disk full?)";
    case reg::kKeyDeleted: return "the key was deleted meanwhile";
    case reg::kStoreUnavailable: return "the registry store is locked or cannot be opened";
    default: return "error " + std::to_string(rc);
    }
}

// Failures that concern the store itself rather than one key or value. For these Fail also prints
// where the store is and which settings led there; a plain "not found" stays a single line.
bool StoreProblem(long rc) {
    return rc == reg::kAccessDenied || rc == reg::kBadDb || rc == reg::kIoFailed ||
           rc == reg::kStoreUnavailable;
}

void WhereStore() {
    std::fprintf(stderr, "  store %s\n  (%s)\n", reg::StorePath().c_str(), platform::DescribeSettings().c_str());
}

std::string KeyName(const std::string& arg) { return "key " + kxreg::ShownPath(kxreg::StripHive(arg)); }

// Reports a store error and yields the exit status, so that callers can return its result
// directly.
int Fail(const char* cmd, const std::string& what, long rc) {
    std::fprintf(stderr, "kxreg %s: %s: %s\n", cmd, what.c_str(), Describe(rc).c_str());
    if (StoreProblem(rc)) WhereStore();
    return kFailed;
}

// Readers say plainly when there is no store at all rather than "not found".
bool StoreMissing(const char* cmd) {
    // Every failure of stat counts as a missing store. Set does not ask this question, because it
    // may be writing the first key; it leaves the matter to Key::Create.
    struct stat st {};
    std::string path = reg::StorePath();
    if (::stat(path.c_str(), &st) == 0) return false;
    std::fprintf(stderr, "kxreg %s: no registry store at %s\n  (%s)\n", cmd, path.c_str(),
                 platform::DescribeSettings().c_str());
    return true;
}

// The unnamed value has an empty name, which would otherwise show as a blank column.
std::string ShownName(const std::string& name) { return name.empty() ? "(default)" : name; }

// Returns 0 only when key is open, so callers write "if (int r = OpenKey(...)) return r;". On
// failure the message has already been printed.
int OpenKey(const char* cmd, const std::string& arg, std::unique_ptr<reg::Key>& key) {
    if (StoreMissing(cmd)) return kFailed;
    long rc = reg::Key::Open(kxreg::StripHive(arg), key);
    if (rc != reg::kOk) return Fail(cmd, KeyName(arg), rc);
    return kDone;
}

int List(const std::vector<std::string>& args, const std::string&) {
    std::unique_ptr<reg::Key> key;
    // Without an argument the path is empty, which stands for the top of the registry.
    const std::string arg = args.empty() ? std::string() : args[0];
    if (int r = OpenKey("list", arg, key)) return r;
    std::vector<std::string> subKeys;
    std::vector<reg::Value> values;
    // Treating any nonzero result as a failure, here and in the other commands, relies on reg::kOk
    // being 0. Both lists are read before anything is printed, so an error leaves no partial
    // listing.
    if (long rc = key->ListSubKeys(subKeys)) return Fail("list", KeyName(arg), rc);
    if (long rc = key->ListValues(values)) return Fail("list", KeyName(arg), rc);
    std::printf("%s\n", kxreg::ShownPath(key->path()).c_str());
    for (const std::string& s : subKeys) std::printf("  %s\\\n", s.c_str());
    // The width is in bytes, the unit in which printf pads as well. It starts at 0, so a key
    // without values is fine.
    std::size_t width = 0;
    for (const reg::Value& v : values) width = std::max(width, ShownName(v.name).size());
    for (const reg::Value& v : values)
        std::printf("  %-*s  %-10s  (%zu bytes)\n", static_cast<int>(width), ShownName(v.name).c_str(),
                    kxreg::TypeName(v.type).c_str(), v.data.size());
    return kDone;
}

void PrintValues(const std::vector<reg::Value>& values) {
    std::size_t width = 0;
    for (const reg::Value& v : values) width = std::max(width, ShownName(v.name).size());
    for (const reg::Value& v : values)
        std::printf("  %-*s  %-10s  %s\n", static_cast<int>(width), ShownName(v.name).c_str(),
                    kxreg::TypeName(v.type).c_str(), kxreg::ShowData(v.type, v.data).c_str());
}

int Query(const std::vector<std::string>& args, const std::string&) {
    std::unique_ptr<reg::Key> key;
    if (int r = OpenKey("query", args[0], key)) return r;
    std::vector<reg::Value> values;
    // The presence of a second argument decides, not its content: an empty string asks for the
    // unnamed value.
    if (args.size() > 1) {
        reg::Value v;
        if (long rc = key->QueryValue(args[1], &v.type, &v.data))
            return Fail("query", "value " + args[1] + " of " + KeyName(args[0]), rc);
        // Shown under its name as first written, whatever case it was asked in.
        v.name = args[1];
        // The data has been read already, so a failure of this listing is no error; the name then
        // stays as the user typed it.
        std::vector<reg::Value> all;
        if (key->ListValues(all) == reg::kOk)
            for (const reg::Value& stored : all)
                if (platform::EqualsNoCase(stored.name, args[1])) v.name = stored.name;
        values.push_back(std::move(v));
    } else if (long rc = key->ListValues(values)) {
        return Fail("query", KeyName(args[0]), rc);
    }
    std::printf("%s\n", kxreg::ShownPath(key->path()).c_str());
    PrintValues(values);
    return kDone;
}

int Set(const std::vector<std::string>& args, const std::string& typeName) {
    uint32_t type = 0;
    // Type and data are both checked before the key is created. A mistake on the command line
    // therefore changes nothing in the store and ends with status 2, while a failing store gives
    // 1.
    if (typeName.empty() || !kxreg::ParseTypeName(typeName, type)) {
        std::fprintf(stderr, "kxreg set: --type must be sz, dword or binary\n");
        return kUsage;
    }
    std::vector<uint8_t> data;
    std::string error;
    if (!kxreg::ParseData(type, args[2], data, error)) {
        std::fprintf(stderr, "kxreg set: %s\n", error.c_str());
        return kUsage;
    }
    std::unique_ptr<reg::Key> key;
    if (long rc = reg::Key::Create(kxreg::StripHive(args[0]), key)) return Fail("set", KeyName(args[0]), rc);
    // The key was created or opened just above, and it is not removed again if writing the value
    // fails.
    if (long rc = key->SetValue(args[1], type, data.data(), data.size()))
        return Fail("set", "value " + args[1] + " of " + KeyName(args[0]), rc);
    return kDone;
}

int Delete(const std::vector<std::string>& args, const std::string&) {
    if (StoreMissing("delete")) return kFailed;
    const std::string path = kxreg::StripHive(args[0]);
    if (args.size() == 1) {
        // An empty path would mean the whole registry. It is refused as a usage error before
        // DeleteTree can see it.
        if (path.empty()) {
            std::fprintf(stderr, "kxreg delete: the top of the registry cannot be deleted\n");
            return kUsage;
        }
        if (long rc = reg::Key::DeleteTree(path)) return Fail("delete", KeyName(args[0]), rc);
        return kDone;
    }
    std::unique_ptr<reg::Key> key;
    // The key is opened directly instead of through OpenKey, whose check for a missing store has
    // been made above.
    if (long rc = reg::Key::Open(path, key)) return Fail("delete", KeyName(args[0]), rc);
    if (long rc = key->DeleteValue(args[1])) return Fail("delete", "value " + args[1] + " of " + KeyName(args[0]), rc);
    return kDone;
}

// Writes one section for the key, then calls itself for each sub-key, so a parent comes before its
// children. The result is a registry code, not an exit status; Export turns it into a message. A
// failure further down leaves the sections already printed in the output.
long ExportKey(const std::string& path, std::size_t depth) {
    std::unique_ptr<reg::Key> key;
    if (long rc = reg::Key::Open(path, key)) return rc;
    std::vector<reg::Value> values;
    std::vector<std::string> subKeys;
    if (long rc = key->ListValues(values)) return rc;
    if (long rc = key->ListSubKeys(subKeys)) return rc;
    // The heading waits until values and sub-keys have been read, so a key that disappears before
    // that leaves no empty section behind.
    std::printf("\n[%s]\n", kxreg::ShownPath(key->path()).c_str());
    for (const reg::Value& v : values) std::printf("%s\n", kxreg::ExportLine(v.name, v.type, v.data).c_str());
    // A damaged store could nest keys without end; the registry's own depth
    // limit ends the walk.
    if (depth >= kMaxExportDepth) return reg::kOk;
    // The top has an empty path and must not put a backslash in front: sub-key B becomes "B"
    // there, but "A\B" below A.
    const std::string prefix = key->path().empty() ? std::string() : key->path() + "\\";
    // Closing the key before going down keeps one key open at a time instead of one for every
    // level. The prefix has to be built first, as it needs key->path().
    key.reset();
    for (const std::string& s : subKeys) {
        // A sub-key that has vanished since it was listed is skipped, whereas any other error ends
        // the whole export.
        long rc = ExportKey(prefix + s, depth + 1);
        if (rc == reg::kNotFound) continue;  // deleted while we were writing
        if (rc != reg::kOk) return rc;
    }
    return reg::kOk;
}

int Export(const std::vector<std::string>& args, const std::string&) {
    // The key is opened once before the header is printed, so that a wrong name gives an error and
    // no output. Only its path is kept; ExportKey opens it again.
    std::unique_ptr<reg::Key> key;
    if (int r = OpenKey("export", args[0], key)) return r;
    const std::string path = key->path();
    key.reset();
    std::printf("; kxreg export of %s\n; store %s\n; %s\n", kxreg::ShownPath(path).c_str(),
                reg::StorePath().c_str(), platform::DescribeSettings().c_str());
    if (long rc = ExportKey(path, 0)) return Fail("export", KeyName(args[0]), rc);
    // Output is buffered, so a failed write may not show until the flush. Without this test a full
    // disk could still end in status 0.
    if (std::fflush(stdout) != 0) {
        std::perror("kxreg export");
        return kFailed;
    }
    return kDone;
}

// The position in this table is also the index into parsed in main. Each row ends with the
// function, the least and greatest number of arguments, and whether --type is accepted; set, for
// example, needs exactly three: key, value and data.
const Command kCommands[] = {
    {"list",
     "usage: kxreg list [KEY]\n"
     "Shows the sub-keys of KEY (ending in '\\') and its values with their types\n"
     "and sizes. Without KEY: the keys at the top of the registry.\n",
     List, 0, 1, false},
    {"query",
     "usage: kxreg query KEY [VALUE]\n"
     "Shows the values of KEY, or only VALUE, with type and data: text for sz,\n"
     "0x0000000a (10) for dword, hexadecimal bytes for anything else.\n"
     "The unnamed (default) value is VALUE \"\".\n",
     Query, 1, 2, false},
    {"set",
     "usage: kxreg set KEY VALUE --type sz|dword|binary DATA\n"
     "Writes VALUE of KEY, creating KEY and its parents when missing.\n"
     "  sz      DATA is text (UTF-8), stored as UTF-16 with its terminating zero\n"
     "  dword   DATA is a number: 42 or 0x2a\n"
     "  binary  DATA is hexadecimal bytes: 0a1b2c, or 0a,1b,2c, or \"0a 1b 2c\"\n"
     "Put -- before arguments that begin with '-'.\n",
     Set, 3, 3, true},
    {"delete",
     "usage: kxreg delete KEY [VALUE]\n"
     "Deletes VALUE of KEY; without VALUE deletes KEY with all keys and values\n"
     "below it.\n",
     Delete, 1, 2, false},
    {"export",
     "usage: kxreg export KEY\n"
     "Writes KEY and every key below it as text: one [section] per key, then\n"
     "its values, \"Name\"=\"text\", \"Name\"=dword:0000000a, \"Name\"=hex:0a,1b\n"
     "(other types hex(N):...), @ for the unnamed value. Use HKLM for everything.\n",
     Export, 1, 1, false},
};

}  // namespace

// The command line is read by CLI11; the help texts and messages are our own,
// so that every command answers --help with its usage line first.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsageText, stderr);
        return kUsage;
    }
    // "help" is no entry of kCommands, so it is answered before CLI11 could reject it as unknown.
    // Asked-for help goes to stdout with status 0, while the same text after a mistake goes to
    // stderr with status 2.
    if (std::strcmp(argv[1], "help") == 0) {
        std::fputs(kUsageText, stdout);
        return kDone;
    }

    // What CLI11 fills in for one command. The options are bound to these members by reference, so
    // the objects must not move once they are registered.
    struct Parsed {
        std::vector<std::string> args;
        std::string type;
        bool help = false;
        CLI::App* app = nullptr;
    };
    CLI::App app{"", "kxreg"};
    // Called without a name, this removes CLI11's own help option. The plain flag added next only
    // records the request, and main decides later which text to print.
    app.set_help_flag();
    bool mainHelp = false;
    app.add_flag("-h,--help", mainHelp);
    // Zero sub-commands must be allowed, or "kxreg --help" on its own would be a parse error.
    app.require_subcommand(0, 1);
    // The vector gets its full size at once; growing it later would move the elements and leave
    // CLI11 with dangling references.
    std::vector<Parsed> parsed(std::size(kCommands));
    for (std::size_t i = 0; i < std::size(kCommands); ++i) {
        const Command& c = kCommands[i];
        Parsed& p = parsed[i];
        p.app = app.add_subcommand(c.name);
        p.app->set_help_flag();
        p.app->add_flag("-h,--help", p.help);
        // Takes any number of words. The limits are applied after parsing, so that a wrong count
        // is answered with the command's own help.
        p.app->add_option("args", p.args);
        // Commands without a type do not know the option at all, so "--type" after them is
        // reported as unknown.
        if (c.takesType) p.app->add_option("-t,--type", p.type);
    }
    // Gives the index of the command that was parsed, or parsed.size() when there was none;
    // callers must test for that before indexing.
    auto chosen = [&]() -> std::size_t {
        for (std::size_t i = 0; i < parsed.size(); ++i)
            if (parsed[i].app->parsed()) return i;
        return parsed.size();
    };
    // Words after "--" are arguments whatever they look like.
    std::vector<std::string> words(argv + 1, argv + argc), literal;
    // The words are split off here and added back after parsing. In "set K V --type sz -- -x"
    // CLI11 never sees "-x", which would look like an option to it.
    if (auto dashes = std::find(words.begin(), words.end(), "--"); dashes != words.end()) {
        literal.assign(dashes + 1, words.end());
        words.erase(dashes, words.end());
    }
    std::reverse(words.begin(), words.end());  // CLI11 takes the words last first
    try {
        app.parse(words);
    } catch (const CLI::ExtrasError&) {
        // ExtrasError is a kind of ParseError, so its handler has to stand first. With no command
        // recognised, the leading '-' tells an unknown option from an unknown command.
        const std::size_t at = chosen();
        if (at == parsed.size()) {
            const std::vector<std::string> rest = app.remaining();
            const std::string word = rest.empty() ? std::string() : rest.front();
            if (!word.empty() && word[0] == '-')
                std::fprintf(stderr, "kxreg: unknown option '%s'\n\n%s", word.c_str(), kUsageText);
            else
                std::fprintf(stderr, "kxreg: unknown command '%s'\n\n%s", word.c_str(), kUsageText);
            return kUsage;
        }
        const Command& c = kCommands[at];
        // The unread word may be held by the sub-command or by the main parser, so both are asked.
        // Since "args" takes plain words, what is left over is reported as an option.
        std::vector<std::string> rest = parsed[at].app->remaining();
        if (rest.empty()) rest = app.remaining();
        const std::string word = rest.empty() ? std::string("?") : rest.front();
        std::fprintf(stderr, "kxreg %s: unknown option '%s'\n\n%s", c.name, word.c_str(), c.help);
        return kUsage;
    } catch (const CLI::ParseError& e) {
        const std::size_t at = chosen();
        if (at < parsed.size() && kCommands[at].takesType && parsed[at].app->count("--type") == 0 &&
            std::find(words.begin(), words.end(), "--type") != words.end()) {
            std::fprintf(stderr, "kxreg %s: --type needs a type\n", kCommands[at].name);
            return kUsage;
        }
        std::fprintf(stderr, "kxreg: %s\n\n%s", e.what(), kUsageText);
        return kUsage;
    }
    // Parsing succeeded, but possibly without a command: "kxreg --help" then prints the general
    // help with status 0, and anything else is a usage error.
    const std::size_t at = chosen();
    if (at == parsed.size()) {
        std::fputs(kUsageText, mainHelp ? stdout : stderr);
        return mainHelp ? kDone : kUsage;
    }
    const Command* cmd = &kCommands[at];
    Parsed& p = parsed[at];
    // The literal words go last, which keeps the order in which they were typed.
    p.args.insert(p.args.end(), literal.begin(), literal.end());
    // Help is tested before the argument count, so "kxreg set --help" works without arguments.
    // "kxreg --help set" shows the help of set too.
    if (p.help || mainHelp) {
        std::fputs(cmd->help, stdout);
        return kDone;
    }
    if (p.args.size() < cmd->minArgs || p.args.size() > cmd->maxArgs) {
        std::fprintf(stderr, "kxreg %s: wrong number of arguments\n\n%s", cmd->name, cmd->help);
        return kUsage;
    }
    // Exceptions from a command, such as a failed allocation, become a message and status 1
    // instead of ending the process abnormally.
    try {
        return cmd->run(p.args, p.type);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kxreg %s: %s\n", cmd->name, e.what());
        return kFailed;
    }
}
