// The claim of a cut's output folder: its lock, its names' lengths, its litter.
#include "cut_folder.h"

#include "errors.h"
#include "outside_text.h"
#include "pano_common.h"
#include "web_page.h"

#include <algorithm>

namespace pano {

namespace {

// The deepest directory a cut makes below its folder: IIIF's NAME/region/size/rotation.
constexpr int Deepest_directory = 4;

// What a cut of any layout writes, of the names that temporary and hidden files stand
// for: so that litter is found whatever layout or tile side the killed cut had.
bool writtenByACut(std::string_view target)
{
    if (target == Description_file_name)
        return true;
    for (const WebPageFile& file : webPageFiles())
        if (target == file.name)
            return true;
    constexpr std::string_view tails[] = {".jpeg", ".jpg", ".dzi", ".xml", ".json"};
    return std::any_of(std::begin(tails), std::end(tails),
                       [&](std::string_view tail) { return target.ends_with(tail); });
}

std::string shownFolder(const std::string& root)
{
    if (root.empty())
        return ".";
    return escapeOutsideText(root.size() > 1 && root.ends_with('/') ? root.substr(0, root.size() - 1) : root);
}

[[noreturn]] void tooLong(std::string_view what, std::string_view name, std::string_view measure, std::size_t bytes,
                          std::size_t most)
{
    throw Error("The " + std::string(what) + " " + escapeOutsideText(name) +
                " is too long for the file system: " + std::string(measure) + " takes " + std::to_string(bytes) +
                " bytes, more than the " + std::to_string(most) + " it allows");
}

} // namespace

CutFolder::CutFolder(const std::string& root, std::string run) : m_folder(root)
{
    // Without a lock (a file system without them) the cut still runs, unguarded, as it
    // does where the folder cannot be made: its first write then fails.
    if (m_folder.hold() == OutputFolder::Hold::Busy)
        throw Error("Another cut is writing into " + shownFolder(root) +
                    ": wait for it to end, or cut into another folder");
    m_lock.emplace(root, std::move(run));
}

void CutFolder::checkName(std::string_view relative, std::string_view tail)
{
    const std::size_t nameMax = m_folder.nameMax(), pathMax = m_folder.pathMax();
    const std::size_t slash = relative.rfind('/');
    const std::string_view directory =
        slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash + 1);
    const std::string_view file = relative.substr(directory.size());
    for (std::string_view rest = directory; !rest.empty();) {
        const std::string_view name = rest.substr(0, rest.find('/'));
        rest.remove_prefix(name.size() + 1);
        if (name.size() > nameMax)
            tooLong("name", name, "it", name.size(), nameMax);
    }
    // ".<name>.<run><tail>", as file_io.h names temporary and hidden files.
    const std::size_t temporary = file.size() + 2 + run().size() + tail.size();
    if (temporary > nameMax)
        tooLong("name", file, "its temporary file's name", temporary, nameMax);
    const std::size_t path = root().size() + directory.size() + temporary;
    if (path >= pathMax) // the limit counts the closing zero
        tooLong("path", root() + std::string(relative), "its temporary file's path", path, pathMax - 1);
    if (!directory.empty()) {
        const std::string_view first = directory.substr(0, directory.find('/'));
        if (m_checkedWays.find(first) == m_checkedWays.end()) {
            m_folder.checkWay(first);
            m_checkedWays.emplace(first);
        }
    }
}

void CutFolder::removeLitter() const
{
    removeFolderLitter(root(), Deepest_directory, writtenByACut);
}

} // namespace pano
