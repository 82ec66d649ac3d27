// Text from outside the program (a scenario's name, description and file
// name, names read from an image, paths given on the command line) made fit
// for every output: the event log, JUnit, the report, the waveforms, the
// timeline and the messages.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace tw::sim {

// `s` as valid UTF-8 without control characters: each ill-formed sequence
// (its longest start that could begin a character) becomes one U+FFFD, as do
// control characters other than tab and line feed (C0, DEL and C1), a
// carriage return not followed by a line feed, and the noncharacters U+FFFE
// and U+FFFF, which XML 1.0 does not allow. A carriage return before a line
// feed is dropped. Text that needs nothing comes back unchanged.
std::string cleanText(std::string_view s);

// Whether cleanText would leave `s` as it is.
bool isCleanText(std::string_view s);

// Writes cleanText(s), without a copy when `s` needs nothing.
void writeClean(std::ostream& out, std::string_view s);

// cleanText(s) as the text of an XML or HTML element: <, > and & escaped.
std::string markupText(std::string_view s);
// cleanText(s) as an attribute value (and element text) of XML 1.0: quotes
// escaped too, and line ends and tabs as character references, which an
// attribute would otherwise read as spaces.
std::string markupAttribute(std::string_view s);

}  // namespace tw::sim
