// pano.txt's five lines, read by the rules of a description fetched from a server, and
// the sizes a viewer places exactly.
'use strict';
const { Planar, Cylindrical, Spherical, ProjectionNames, LargestViewedDimension, LargestViewedTurnDimension,
  LargestDescription } = require('./pano_common.js');
const { strToInt } = require('./int_conversion.js');

// Lines of a body end at CR, and the byte after the CR is skipped whatever it is; an
// LF alone is an ordinary character. Past the end every line is empty.
// twin: common/description.cpp:StreamLines
function bodyLines(body) {
  let pos = 0;
  return () => {
    let line = '';
    while (pos < body.length) {
      const c = body[pos++];
      if (c === '\r') {
        if (pos < body.length) ++pos;
        break;
      }
      line += c;
    }
    return line;
  };
}

// twin: common/description.cpp:valueAfter
function valueAfter(line, skip) {
  return skip < line.length ? line.slice(skip) : '';
}

// The five values of pano.txt from its body, one byte a character. Each line is
// taken by its position: the keys are never compared.
// twin: common/description.cpp:parseDescriptionStream
function parseDescription(body) {
  const next = bodyLines(body.slice(0, LargestDescription));
  const width = strToInt(valueAfter(next(), 8)); // "Width = "
  const height = strToInt(valueAfter(next(), 9)); // "Height = "
  const size = strToInt(valueAfter(next(), 7)); // "Size = "
  const name = valueAfter(next(), 13); // "Projection = "
  const projection = name === ProjectionNames[Cylindrical] ? Cylindrical : name === ProjectionNames[Spherical] ? Spherical : Planar;
  const horizon = projection === Cylindrical ? strToInt(valueAfter(next(), 10)) : 0; // "Horizon = "
  return { width, height, size, projection, horizon };
}

// The shader places pixels at single-precision positions, exact to a pixel up to 2^24;
// a panorama that wraps around is seen past its ends, so each of its sides is held to 2^23.
// twin: common/description.cpp:checkViewedDimensions
function checkViewedDimensions({ width, height, projection }) {
  const wraps = projection !== Planar;
  const largest = wraps ? LargestViewedTurnDimension : LargestViewedDimension;
  for (const [key, value] of [['Width', width], ['Height', height]])
    if (value > largest)
      throw new Error(`${key} = ${value} is more than the ${largest} pixels a viewer places exactly` +
        (wraps ? ' in a panorama that wraps around' : ''));
}


module.exports = {
  parseDescription,
  checkViewedDimensions,
};
