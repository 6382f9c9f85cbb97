#pragma once
// The trace message formatter: a 16-bit printf-style format, read with the
// conventions callers of the trace core are written for (%s = 16-bit text,
// %S = narrow text, %ls/%ws and %hs say so explicitly, %c/%C likewise;
// h, hh, l, ll, w, I, I32, I64, j, z, t, L size prefixes; flags, width,
// precision and *; a null text prints "(null)"; %n writes nothing).
//
// `l` reads a native long (64-bit here), the size the callers' compiler
// passes; Windows' 32-bit long is `I32` when a caller needs it explicitly.
//
// Output is UTF-8 written straight into the record's message field: at most
// `maxBytes` bytes, never ending inside a multi-byte character, then a NUL.
// glibc's vswprintf is not used: it reads %s as a narrow text.
#include <cstdarg>
#include <cstddef>

namespace tracecore {

// `args` is read in place and left advanced; the caller ends it.
std::size_t FormatMessage(char* dst, std::size_t maxBytes, const char16_t* format, va_list* args);

// The same for a narrow format, read as the C library's narrow formatting
// reads it with 16-bit wide texts: %s and %c take narrow ones, %S and %C
// (and %ls, %ws, %lc) 16-bit ones, which are written as UTF-8. The format's
// bytes and narrow texts are copied as they are, and an output too long for
// the field is cut at exactly `maxBytes` bytes (a precision on a narrow text
// counts bytes likewise). Returns the bytes written before the NUL.
std::size_t FormatNarrowMessage(char* dst, std::size_t maxBytes, const char* format, va_list* args);

// Convenience for tests and tools.
std::size_t FormatMessageV(char* dst, std::size_t maxBytes, const char16_t* format, ...);

}  // namespace tracecore
