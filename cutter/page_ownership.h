// The web page a cut of the own layout writes beside its pano.txt (index.html and
// vistrane.js): its files overwritten only where this program wrote them, since the
// output folder is by default the picture's own, often a web site's.
#pragma once

#include "storage.h"

#include <string>

namespace pano {

// Raises Error naming the first page file at root that is not one this program wrote
// (a version of today's or an earlier one's), before anything is written.
void checkWebPageCanBeWritten(const std::string& root);
// Writes the page's files through storage, whose root is root; raises WriteError
// naming the one that cannot be written.
void writeWebPage(Storage& storage, const std::string& root);

} // namespace pano
