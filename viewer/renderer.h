// Paints frames of the view: every screen pixel mapped to the panorama through its
// projection, sampled from the layer that suits the scale, or the first coarser one
// whose tiles the frame meets fit the tile store's budget, falling back to coarser
// layers while finer tiles are missing, mid-gray where there is nothing. It reads the
// pyramid only through FrameTiles and asks it for the tiles a frame meets that were
// never requested, so it paints the front's panorama and a test's tiles in memory
// alike; the bookkeeping around a frame (what the tile store keeps, which requests
// leave) is the front's.
//
// Rows are painted by a set of workers kept from frame to frame, but a worker never
// requests a tile: a row in which it meets a tile never requested, and every row after
// it, are painted again by the frame's own thread in order, requesting tiles as it
// goes. The frame is thus the one a single thread would paint, pixel for pixel,
// requests included, whatever the number of workers.
#pragma once

#include "bitmap.h"
#include "frame_tiles.h"
#include "view_projection.h"

#include <cstdint>
#include <memory>

namespace pano {

class ThreadPool;

// How pixels are painted; every way paints the same frames. Reference looks every
// pixel up layer by layer in portable code; Portable takes runs of pixels within one
// tile straight from it; Fastest also maps rows with the widest vectors the processor
// has.
enum class PixelPaths : std::uint8_t { Reference, Portable, Fastest };

class Renderer {
public:
    // The processors the process may run on, at most 8.
    static unsigned defaultWorkers();

    // workers counts the frame's own thread; 0 is taken as 1.
    explicit Renderer(unsigned workers = defaultWorkers());
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    unsigned workers() const { return m_workers; }
    void setWorkers(unsigned workers);

    // The workers beside the frame's own thread, idle between frames, for work over a
    // frame painted (its markers); none when frames are painted by one thread.
    ThreadPool* helpers();

    PixelPaths pixelPaths() const { return m_paths; }
    void setPixelPaths(PixelPaths paths) { m_paths = paths; }

    // Paints one frame of the tiles' panorama into bitmap (24 bits): the panorama
    // position (centreX, centreY) at the screen centre, scale layer-0 pixels per screen
    // pixel, seen through the view kind. Requests the tiles it meets that were never
    // requested. Raises an Error for a scale that is not above 0, a centre that is not
    // finite, a pyramid without layers (no panorama open), a bitmap of another format,
    // or a view that does not fit the panorama.
    void render(FrameTiles& tiles, Bitmap& bitmap, Sampling sampling, double centreX, double centreY, double scale,
                ViewKind kind = ViewKind::Flat);
    // Asks for the tiles of the layer a frame of width x height of the view paints
    // from, without painting it: those under one pixel in 16 each way, nearly all
    // that the frame will meet, and none of the coarser ones that would stand in for
    // them. A program that paints once a frame's tiles are there has them fetched
    // while it waits, and no others. Raises what render raises.
    void ask(FrameTiles& tiles, int width, int height, Sampling sampling, double centreX, double centreY, double scale,
             ViewKind kind = ViewKind::Flat);

private:
    unsigned m_workers;
    PixelPaths m_paths = PixelPaths::Fastest;
    // The workers beside the frame's own thread, started by the first frame that
    // shares its rows.
    std::unique_ptr<ThreadPool> m_helpers;
};

} // namespace pano
