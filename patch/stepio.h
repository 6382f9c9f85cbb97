#pragma once
// What the patch step needs from the machine, in the terms of the Windows
// design: texts formatted from message templates, Windows paths mapped by the
// platform's drive rule, file calls that answer with Windows error numbers,
// and libraries loaded by their Windows names.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace patchstep {

using Text = std::u16string;

// Fills a message template: each "%s", "%u", "%d", "%ld", "%lu" takes the
// next argument as it stands, "%%" is "%", anything else (and a directive
// with no argument left) is copied unchanged. The template is never read as
// a printf format, so a text of the engine's string table cannot make it
// read more than it was given.
Text Format(std::u16string_view templ, std::initializer_list<std::u16string_view> args = {});
Text Num(int64_t value);
Text Num(uint32_t value);
Text Num(int32_t value);

// The drive that the patch installs on, the system directory, and the
// longest Windows path (in characters, its terminating zero not counted).
inline constexpr char16_t kInstallDrive[] = u"d:\\";
inline constexpr char16_t kSystemDir[] = u"c:\\winnt\\system32";
constexpr std::size_t kMaxPath = 259;

// The Linux path of a Windows path. Refused with 161 when a component is
// "..", with 206 when longer than kMaxPath; 0 otherwise.
uint32_t MapWindowsPath(const Text& path, std::string& out);

// 0 when the file opens for reading (a directory does not: 5), else why not.
uint32_t TestFileExists(const Text& path);
// Moves a file; never replaces one that exists (183).
uint32_t MoveFileNoReplace(const Text& from, const Text& to);
// Creates one directory (183 when it exists already).
uint32_t MakeDirectory(const Text& path);
// Looks for `name` in the system directory and on $PATH: 0 when found, else 2.
uint32_t SearchPath(const Text& name);

// Loads a library by its Windows name: "qd.dll" is libqd.so, looked for as
// the dynamic loader looks for libraries; a name with a directory maps
// through the drive rule ("c:\x\qdlog.dll" is "<drive c>/x/libqdlog.so").
// Null when it cannot be loaded.
void* LoadLibraryByName(const Text& name);
void FreeLibrary(void* handle);
void* FindFunction(void* handle, const char* name);

}  // namespace patchstep
