# Writes OUTPUT, the page's one script vistrane.js, from the modules of web/src, MODULES
# (paths joined by "|", in the order they are written; the last is the page itself).
# Each module is a plain CommonJS file that node loads as it is; here each becomes a
# function that runs the first time another module requires it, so that the browser
# gets one file and nothing else to fetch.
string(REPLACE "|" ";" MODULES "${MODULES}")
set(script [=[
// Written by carvell: a later cut with its web page overwrites this file, and no other vistrane.js.
// The panorama page: reads pano.txt beside it and shows the pyramid of tiles with the
// desktop viewer's arithmetic. The view is CentreX, CentreY and Scale in layer-0
// pixels (Scale per device pixel); the layer is chosen by the scale; every screen pixel
// is mapped onto the panorama in a WebGL2 fragment shader, sampled from the chosen
// layer and, where its tile is not there yet, from the coarser ones; mid-gray where
// there is no data. Plain script, nothing fetched but the pyramid's own files.
//
// The modules of the page's source (web/src), joined into one file by its build.
(function () {
  'use strict';
  const modules = {
]=])
set(entry "")
foreach(path IN LISTS MODULES)
  get_filename_component(name "${path}" NAME)
  file(READ "${path}" source)
  string(APPEND script "\n// ======== ${name} ========\n'./${name}': function (module, exports, require) {\n")
  string(APPEND script "${source}},\n")
  set(entry "${name}")
endforeach()
string(APPEND script [=[
  };
  const loaded = {};
  function require(name) {
    if (!(name in loaded)) {
      if (!(name in modules)) throw new Error(`vistrane.js holds no module ${name}`);
      const module = { exports: {} };
      loaded[name] = module;
      modules[name](module, module.exports, require);
    }
    return loaded[name].exports;
  }
]=])
string(APPEND script "  require('./${entry}');\n})();\n")
file(WRITE "${OUTPUT}.new" "${script}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
