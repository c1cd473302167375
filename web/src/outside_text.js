// Text from outside made safe to quote in a message, as the desktop programs quote it.
'use strict';

// Text from outside (a file, a server, an address) made safe to show in a message:
// C0 controls and DEL as \xNN, a lone surrogate (bytes that are not UTF-8 once the text
// is written out) as the \xNN of its three bytes, C1 controls and the marks that
// reorder or hide text (bidi embeddings, overrides and isolates, line and paragraph
// separators, zero-width spaces) as \u{NNNN}, and the backslash doubled so that an
// escape is never forged. Other text, of any script, is kept as it is.
// twin: common/outside_text.cpp:escapeOutsideText
function escapeOutsideText(text) {
  const hex = (n, digits) => n.toString(16).padStart(digits, '0');
  const reordersOrHides = (c) => (c >= 0x80 && c <= 0x9f) || c === 0x61c || (c >= 0x200b && c <= 0x200f) ||
    (c >= 0x2028 && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c === 0xfeff;
  let out = '';
  // By code points: a lone surrogate comes as one of its own.
  for (const character of String(text)) {
    const c = character.codePointAt(0);
    if (c < 0x20 || c === 0x7f) out += `\\x${hex(c, 2)}`;
    else if (c === 0x5c) out += '\\\\';
    else if (c >= 0xd800 && c <= 0xdfff)
      out += [0xe0 | (c >> 12), 0x80 | ((c >> 6) & 0x3f), 0x80 | (c & 0x3f)].map((b) => `\\x${hex(b, 2)}`).join('');
    else if (reordersOrHides(c)) out += `\\u{${hex(c, 4).toUpperCase()}}`;
    else out += character;
  }
  return out;
}

module.exports = {
  escapeOutsideText,
};
