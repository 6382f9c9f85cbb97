#pragma once
// The filter language: expressions such as
//     APPID EQUAL "12" AND NOT (MESSAGE HAS "timeout" OR DN BEGINS "555")
// compiled once into a postfix item list and matched against the texts of a
// trace record.
//
// One template serves both character builds. The trace core and unified
// tracing use 16-bit texts (filter::wide, char16_t, UTF-16); the viewer uses
// single-byte texts (filter::narrow, char, UTF-8). The viewer loads the trace
// core, so both builds live in one process: they are distinct instantiations,
// never two definitions of one name. A "character" below is one unit of the
// build's character type, and every position is an offset in such units.
//
// Everything here is header-only so that a shared library built with hidden
// visibility gets its own copy and exports nothing of it.
//
// Case is folded for ASCII letters only, in both builds, so both builds give
// the same answers for the same text.
//
// The implementation lives in filter/include/filter/: language.h (tokens,
// errors, texts, items and relations) and filters.h (the filters and the
// two builds).
#include "filter/filters.h"
