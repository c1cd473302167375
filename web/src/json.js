// The page's one JSON reader, strict as the engine's.
'use strict';
const { escapeOutsideText } = require('./outside_text.js');

const DeepestJsonNesting = 64; // twin: viewer/json.h:Deepest_json_nesting

const Escapes = { '"': '"', '\\': '\\', '/': '/', b: '\b', f: '\f', n: '\n', r: '\r', t: '\t' };

// One document's text read from its start, character by character; a refusal names the
// document (what) and the character it stopped at.
// twin: viewer/json.cpp:JsonReader
class JsonReader {
  constructor(text, what) {
    this.text = text;
    this.what = what;
    this.at = 0;
  }

  fail(why) {
    throw new Error(`${this.what} is not valid JSON: ${why} at character ${this.at}`);
  }

  skipBlanks() {
    const text = this.text;
    for (let c = text[this.at]; c === ' ' || c === '\t' || c === '\n' || c === '\r'; c = text[++this.at]);
  }

  take(c) {
    return this.text[this.at] === c && ++this.at > 0;
  }

  expectWord(word) {
    if (!this.text.startsWith(word, this.at)) this.fail('an unknown word');
    this.at += word.length;
  }

  digits() {
    const text = this.text;
    const start = this.at;
    while (text[this.at] >= '0' && text[this.at] <= '9') ++this.at;
    return this.at - start;
  }

  numberValue() {
    const text = this.text;
    const from = this.at;
    this.take('-');
    if (this.take('0')) {
      if (text[this.at] >= '0' && text[this.at] <= '9') this.fail('a number with a leading zero');
    } else if (this.digits() === 0) this.fail('a value was expected');
    if (this.take('.') && this.digits() === 0) this.fail('a number without digits after its point');
    const mantissaEnd = this.at;
    if (this.take('e') || this.take('E')) {
      if (!this.take('+')) this.take('-');
      if (this.digits() === 0) this.fail('a number without digits in its exponent');
    }
    const value = Number(text.slice(from, this.at));
    // Beyond a double's range either way: the engine's conversion refuses both.
    if (!Number.isFinite(value) || (value === 0 && /[1-9]/.test(text.slice(from, mantissaEnd)))) this.fail('a number out of range');
    return value;
  }

  hexDigits() {
    const hex = this.text.slice(this.at, this.at + 4);
    if (hex.length < 4) this.fail('a \\u escape cut short');
    if (!/^[0-9a-fA-F]{4}$/.test(hex)) this.fail('a \\u escape with a character that is not hexadecimal');
    this.at += 4;
    return parseInt(hex, 16);
  }

  // The character of a \u escape, a surrogate pair's two escapes taken together.
  unicodeEscape() {
    let value = this.hexDigits();
    if (value >= 0xdc00 && value <= 0xdfff) this.fail('a lone low surrogate');
    if (value >= 0xd800 && value <= 0xdbff) {
      if (!this.take('\\') || !this.take('u')) this.fail('a high surrogate without its low one');
      const low = this.hexDigits();
      if (low < 0xdc00 || low > 0xdfff) this.fail('a high surrogate without its low one');
      value = 0x10000 + ((value - 0xd800) << 10) + (low - 0xdc00);
    }
    return String.fromCodePoint(value);
  }

  string() {
    const text = this.text;
    ++this.at; // the opening quote
    let out = '';
    for (;;) {
      const start = this.at;
      while (this.at < text.length && text[this.at] !== '"' && text[this.at] !== '\\' && text.charCodeAt(this.at) >= 0x20) ++this.at;
      out += text.slice(start, this.at);
      if (this.at >= text.length) this.fail('a string that does not end');
      const c = text[this.at++];
      if (c === '"') return out;
      if (c !== '\\') {
        --this.at;
        this.fail('a control character in a string');
      }
      if (this.at >= text.length) this.fail('a string that does not end');
      const e = text[this.at++];
      if (e in Escapes) out += Escapes[e];
      else if (e === 'u') out += this.unicodeEscape();
      else this.fail('an unknown escape');
    }
  }

  object(depth) {
    ++this.at;
    const object = Object.create(null);
    this.skipBlanks();
    if (this.take('}')) return object;
    do {
      this.skipBlanks();
      if (this.text[this.at] !== '"') this.fail('a member name was expected');
      const name = this.string();
      if (Object.prototype.hasOwnProperty.call(object, name)) this.fail(`the member "${escapeOutsideText(name)}" appears twice`);
      this.skipBlanks();
      if (!this.take(':')) this.fail("':' was expected");
      object[name] = this.value(depth + 1);
      this.skipBlanks();
    } while (this.take(','));
    if (!this.take('}')) this.fail("',' or '}' was expected");
    return object;
  }

  array(depth) {
    ++this.at;
    const array = [];
    this.skipBlanks();
    if (this.take(']')) return array;
    do {
      array.push(this.value(depth + 1));
      this.skipBlanks();
    } while (this.take(','));
    if (!this.take(']')) this.fail("',' or ']' was expected");
    return array;
  }

  value(depth) {
    if (depth >= DeepestJsonNesting) this.fail(`arrays and objects nested deeper than ${DeepestJsonNesting}`);
    this.skipBlanks();
    if (this.at >= this.text.length) this.fail('the document ends where a value was expected');
    const c = this.text[this.at];
    if (c === '{') return this.object(depth);
    if (c === '[') return this.array(depth);
    if (c === '"') return this.string();
    for (const [word, literal] of [['true', true], ['false', false], ['null', null]]) {
      if (c === word[0]) {
        this.expectWord(word);
        return literal;
      }
    }
    return this.numberValue();
  }
}

// JSON text into plain values, RFC 8259 and nothing more, as the engine reads it:
// duplicated member names and nesting deeper than DeepestJsonNesting refused, numbers
// beyond a double's range too. Objects have no prototype, so that a member named
// "__proto__" is a member like the others.
// twin: viewer/json.cpp:JsonReader
function parseJson(text, what) {
  const reader = new JsonReader(text, what);
  const root = reader.value(0);
  reader.skipBlanks();
  if (reader.at !== text.length) reader.fail('content after the end of the document');
  return root;
}

const isJsonObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

module.exports = {
  DeepestJsonNesting,
  parseJson,
  isJsonObject,
};
