// The description's integers, read as the desktop programs read them: 32 bits, signed,
// decimal or hexadecimal.
'use strict';
const { escapeOutsideText } = require('./outside_text.js');

// twin: common/int_conversion.cpp:hexDigit
function hexDigit(c) {
  const d = '0123456789abcdef'.indexOf(c.toLowerCase());
  return c.length === 1 ? d : -1;
}

// twin: common/int_conversion.cpp:parseHex
function parseHex(digits) {
  if (digits.length === 0) return null;
  let value = 0;
  for (const c of digits) {
    const d = hexDigit(c);
    if (d < 0 || value > 0x0fffffff) return null;
    value = value * 16 + d;
  }
  return value | 0; // the 32-bit pattern: eight digits F give -1
}

// twin: common/int_conversion.cpp:parseDecimal
function parseDecimal(digits, negative) {
  if (digits.length === 0) return null;
  const limit = negative ? 0x80000000 : 0x7fffffff;
  let value = 0;
  for (const c of digits) {
    if (c < '0' || c > '9') return null;
    const d = c.charCodeAt(0) - 48;
    if (value > Math.floor((limit - d) / 10)) return null;
    value = value * 10 + d;
  }
  return negative ? -value : value;
}

// A signed 32-bit integer: blanks before it, then decimal with an optional sign, or
// hexadecimal after "$", "x", "X", "0x" or "0X"; null for anything else.
// twin: common/int_conversion.cpp:tryStrToInt
function tryStrToInt(text) {
  let i = 0;
  while (i < text.length && text[i] === ' ') ++i;
  const rest = text.slice(i);
  if (rest.startsWith('0x') || rest.startsWith('0X')) return parseHex(rest.slice(2));
  if (rest.startsWith('$') || rest.startsWith('x') || rest.startsWith('X')) return parseHex(rest.slice(1));
  if (rest.startsWith('-')) return parseDecimal(rest.slice(1), true);
  if (rest.startsWith('+')) return parseDecimal(rest.slice(1), false);
  return parseDecimal(rest, false);
}

// twin: common/int_conversion.cpp:strToInt
function strToInt(text) {
  const value = tryStrToInt(text);
  if (value === null) throw new Error(`'${escapeOutsideText(text)}' n'est pas une valeur enti\u00e8re correcte`);
  return value;
}

module.exports = {
  tryStrToInt,
  strToInt,
};
