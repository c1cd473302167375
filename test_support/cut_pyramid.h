// A small real pyramid for the tests of whatever reads pyramids: a picture the test
// describes, written as a TIFF and cut by the real builder into a temporary
// directory. Also the progress that lets a job run without anyone watching.
#pragma once

#include "cut_it.h"
#include "pano_common.h"
#include "temp_dir.h"
#include "tiff_writer.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace pano::testing {

// Ignores what a job reports and never asks it to stop.
struct NoProgress : CutProgress {
    bool keepGoing() override { return true; }
    void setMaximum(std::int64_t) override {}
    void setPosition(std::int64_t) override {}
};

class CutPyramid {
public:
    struct Picture {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        tools::PixelFunction pixel; // sample s of pixel (x, y)
    };
    struct Cut {
        int sizeExponent = 7;
        int quality = 85;
        Projection projection = Planar;
        std::int32_t horizon = 0;
        // Another layout writes its descriptor and tiles into root() + "source", the
        // source picture's name (IIIF's service at https://example.com/iiif/source).
        LayoutKind layout = LayoutKind::Own;
    };

    // The pyramid lands in root(), a folder of its own: the source picture stays beside
    // it, not in it, so the folder holds exactly what a server would publish.
    CutPyramid(const Picture& picture, const Cut& cut) : m_root((m_dir.path() / "pano").string() + "/")
    {
        tools::TiffWriteOptions options;
        options.width = picture.width;
        options.height = picture.height;
        const std::string source = m_dir / "source.tif";
        tools::writeTiff(source, options, picture.pixel);
        std::filesystem::create_directories(m_root);
        CutSettings settings;
        settings.source = source;
        settings.sizeExponent = cut.sizeExponent;
        settings.quality = cut.quality;
        settings.projection = cut.projection;
        settings.horizon = cut.horizon;
        settings.layout = cut.layout;
        settings.baseUrl = "https://example.com/iiif";
        CutOptions where;
        where.root = m_root;
        NoProgress progress;
        cutPyramid(settings, progress, where);
    }

    // The pyramid's folder, with a trailing "/".
    const std::string& root() const { return m_root; }
    std::string description() const { return m_root + "pano.txt"; }

private:
    TempDir m_dir;
    std::string m_root;
};

} // namespace pano::testing
