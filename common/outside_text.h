// Text that came from outside (a file, a server, a descriptor, a command line) made
// safe to show: in a message on a terminal, in a window's label or a tooltip.
#pragma once

#include <string>
#include <string_view>

namespace pano {

// The text with every byte that is not printable text escaped, so that a terminal
// never receives a control sequence from it: C0 and C1 controls and DEL as \xNN, bytes
// that are not well-formed UTF-8 as \xNN, the marks that reorder or hide text (bidi
// embeddings, overrides and isolates, line and paragraph separators) as \u{NNNN}, and
// the backslash itself as \\ so that an escape is never ambiguous. Printable UTF-8,
// spaces and other letters of any script, is kept as it is.
std::string escapeOutsideText(std::string_view text);

// Whether the text is well-formed UTF-8 (RFC 3629: no overlong forms, surrogates or
// values past U+10FFFF), as JSON and URLs carry text.
bool isWellFormedUtf8(std::string_view text);

} // namespace pano
