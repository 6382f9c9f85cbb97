#pragma once
// Filter expressions as users type them, and the positioned messages a
// refused expression gets, the same in kxtrace and in the viewer:
//   "Column 5: Unknown identifier \" \" found!"
//   "Column 7: Unexpected symbol \"AND\" found!"
//   "Column 3: Brackets mismatch"   ("Row 2: ..." for the wizard's rows)
#include <string>
#include <string_view>

#include "filter.h"

namespace tracetext {

using FilterPtr = filter::narrow::FilterPtr;

// Where a bracket error is counted: a column of the typed text, or a row of
// the filter wizard.
enum class FilterSetup { Manual, Wizard };

std::string FilterErrorText(const filter::CBracketsMismatch& e, FilterSetup setup);
// `text` is the expression that was parsed, so that the offending character
// is shown whole (a multi-byte character, or \xNN for a control byte).
std::string FilterErrorText(const filter::CUnexpectedIdentifier& e);
std::string FilterErrorText(const filter::CUnknownSymbol& e, std::string_view text);

// Refuses the word EVENT where records are displayed (there is no event to
// compare with), as the filter parser would refuse an unknown word: a
// CUnknownSymbol just after it. The text must have parsed.
void RefuseEvent(std::string_view text);

// Compiles a filter expression. `allowEvent` is false where records are
// displayed and true for triggers. On a parse error returns null and sets
// `message` to the positioned message.
FilterPtr CompileFilter(std::string_view text, bool allowEvent, std::string& message);

}  // namespace tracetext
