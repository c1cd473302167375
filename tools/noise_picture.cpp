// The noise picture: every random value comes from hashing its lattice or pixel
// coordinates with a salt drawn from the pattern, so no lattice is ever stored and
// any row can be made on its own.
#include "noise_picture.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace pano::tools {
namespace {

// Makes a terrain picture in which each pixel depends only on its coordinates and the pattern. The
// constructor draws salts and shapes from the pattern and prepares octaves, which are layers of
// noise on lattices of different cell sizes. For a row, fillRow sums the octaves into elevation
// and moisture, turns these into shaded colours, has the shapes painted over them and adds grain
// last, so the shapes are grainy too. The scratch rows are members shared between these steps, and
// the elevation of the last row is reused when rows are asked for in increasing order.
std::uint32_t hash(std::uint32_t x, std::uint32_t y, std::uint32_t salt)
{
    std::uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ salt * 0xcb1ab31fu;
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return h;
}

float latticeValue(std::uint32_t column, std::uint32_t row, std::uint32_t salt)
{
    // Keeps the upper 24 bits, which a float holds exactly, and divides by 2^24, so the result is
    // at least 0 and always below 1.
    return static_cast<float>(hash(column, row, salt) >> 8) * (1.0f / 16777216.0f);
}

// Smoothstep, so that the noise has no visible creases along lattice lines.
float ease(float t)
{
    return t * t * (3.0f - 2.0f * t);
}

float mix(float a, float b, float t)
{
    return a + (b - a) * t;
}

float clamp01(float v)
{
    return std::clamp(v, 0.0f, 1.0f);
}

struct Colour {
    float red, green, blue;
};

Colour mix(Colour a, Colour b, float t)
{
    return {mix(a.red, b.red, t), mix(a.green, b.green, t), mix(a.blue, b.blue, t)};
}

constexpr Colour Deep_water{12, 34, 84};
constexpr Colour Shallow_water{46, 104, 150};
constexpr Colour Sand{196, 180, 132};
constexpr Colour Dry_land{156, 134, 84};
constexpr Colour Forest{46, 104, 44};
constexpr Colour Rock{118, 108, 98};
constexpr Colour Snow{238, 240, 246};

constexpr float Sea_level = 0.46f;
// Spreads the sum of octaves, which crowds around one half, over the palette.
constexpr float Contrast = 2.0f;

// Largest power of two not above value (value >= 1).
std::uint32_t floorPowerOfTwo(std::uint32_t value)
{
    std::uint32_t power = 1;
    // Comparing with value / 2 avoids doubling past 32 bits. For 12 the power goes 1, 2, 4, 8 and
    // stops, since 8 is more than 6.
    while (power <= value / 2)
        power *= 2;
    return power;
}

} // namespace

NoisePicture::NoisePicture(std::uint32_t width, std::uint32_t height, std::uint64_t pattern)
    : m_width(width), m_height(height)
{
    // mt19937_64's output is fixed by the standard, unlike the distributions,
    // so only its raw numbers are used: the same pattern gives the same picture
    // with every standard library.
    std::mt19937_64 random(pattern);
    // A remainder instead of a standard distribution; a bound of 0 gives 0 rather than a division
    // by zero. The order of all draws from here on is part of the picture: an added or moved one
    // changes everything after it.
    auto next = [&random](std::uint64_t bound) { return bound == 0 ? 0 : random() % bound; };
    m_grainSalt = static_cast<std::uint32_t>(random());

    // For 2048 x 1024 the largest cell is 512, giving elevation eight octaves from 512 down to 4,
    // and moisture three, 512 to 128. Moisture thus varies over wide areas only.
    const std::uint32_t largestCell = floorPowerOfTwo(std::max<std::uint32_t>(std::min(width, height) / 2, 8));
    m_elevationOctaves = makeOctaves(4, largestCell, 0.75f, static_cast<std::uint32_t>(random()));
    m_moistureOctaves = makeOctaves(std::max<std::uint32_t>(largestCell / 4, 4), largestCell, 1.0f,
                                    static_cast<std::uint32_t>(random()));

    const std::uint64_t area = std::uint64_t(width) * height;
    // About one shape per 2^20 pixels, but at least 6 and at most 200. A 2048 x 1024 picture would
    // get 2 and so has 6.
    const auto shapeCount = std::clamp<std::uint64_t>(area >> 20, 6, 200);
    const std::uint64_t largestShape = std::max<std::uint32_t>(12, std::min(width, height) / 12);
    for (std::uint64_t i = 0; i < shapeCount; ++i) {
        Shape shape;
        // Relies on ShapeKind having exactly three enumerators, numbered from 0.
        shape.kind = static_cast<ShapeKind>(next(3));
        shape.width = 8 + std::int64_t(next(largestShape));
        shape.height = 8 + std::int64_t(next(largestShape));
        // Places the middle of the shape inside the picture, so left and top may be negative and
        // part of the shape may lie outside.
        shape.left = std::int64_t(next(width)) - shape.width / 2;
        shape.top = std::int64_t(next(height)) - shape.height / 2;
        shape.red = 30.0f + float(next(200));
        shape.green = 30.0f + float(next(200));
        shape.blue = 30.0f + float(next(200));
        m_shapes.push_back(shape);
    }

    m_elevation.resize(width);
    m_previousElevation.resize(width);
    m_moisture.resize(width);
    m_red.resize(width);
    m_green.resize(width);
    m_blue.resize(width);
}

std::vector<NoisePicture::Octave> NoisePicture::makeOctaves(std::uint32_t smallestCell, std::uint32_t largestCell,
                                                            float exponent, std::uint32_t salt) const
{
    std::vector<Octave> octaves;
    float total = 0;
    // Halves the cell each time. smallestCell must be at least 1, or the cell would reach 0 and
    // the loop would not end.
    for (std::uint32_t cell = largestCell; cell >= smallestCell; cell /= 2) {
        Octave octave;
        octave.cell = cell;
        octave.amplitude = std::pow(static_cast<float>(cell), exponent);
        // A different salt per octave keeps their lattices from repeating the same values at
        // different scales.
        octave.salt = salt + static_cast<std::uint32_t>(octaves.size()) * 0x9e3779b9u;
        octave.column.resize(m_width);
        octave.weight.resize(m_width);
        for (std::uint32_t x = 0; x < m_width; ++x) {
            // Column and weight depend on x alone, so they are worked out once here and reused for
            // every row.
            octave.column[x] = x / cell;
            octave.weight[x] = ease(static_cast<float>(x % cell) / static_cast<float>(cell));
        }
        total += octave.amplitude;
        octaves.push_back(std::move(octave));
    }
    // Makes the amplitudes add up to 1, so that a sum of octaves stays within 0 to 1 like the
    // lattice values.
    for (auto& octave : octaves)
        octave.amplitude /= total;
    return octaves;
}

// Sums the octaves along row y. Each octave first blends its two lattice rows
// once per lattice column, which leaves one blend per pixel.
void NoisePicture::noiseRow(std::vector<Octave>& octaves, std::uint32_t y, std::vector<float>& out)
{
    std::ranges::fill(out, 0.0f);
    for (const auto& octave : octaves) {
        const std::uint32_t latticeRow = y / octave.cell;
        const float t = ease(static_cast<float>(y % octave.cell) / static_cast<float>(octave.cell));
        // One value for each lattice column touched, plus the right neighbour of the last. With a
        // width of 100 and a cell of 32, x = 99 lies in column 3 and also reads column 4, so 5
        // values are needed.
        const std::uint32_t columns = (m_width - 1) / octave.cell + 2;
        m_columnValues.resize(columns);
        for (std::uint32_t j = 0; j < columns; ++j)
            m_columnValues[j] =
                mix(latticeValue(j, latticeRow, octave.salt), latticeValue(j, latticeRow + 1, octave.salt), t);
        const float* values = m_columnValues.data();
        const std::uint32_t* column = octave.column.data();
        const float* weight = octave.weight.data();
        float* target = out.data();
        for (std::uint32_t x = 0; x < m_width; ++x) {
            const float left = values[column[x]];
            target[x] += octave.amplitude * (left + (values[column[x] + 1] - left) * weight[x]);
        }
    }
    for (float& value : out)
        value = clamp01(0.5f + (value - 0.5f) * Contrast);
}

void NoisePicture::paintShapes(std::uint32_t y)
{
    const std::int64_t row = y;
    for (const auto& shape : m_shapes) {
        if (row < shape.top || row >= shape.top + shape.height)
            continue;
        // Height of the row's middle within the shape, from 0 at the top to 1 at the bottom. The
        // half keeps it off both ends.
        const double v = (static_cast<double>(row - shape.top) + 0.5) / static_cast<double>(shape.height);
        double from = 0, to = 0;
        switch (shape.kind) {
        case ShapeKind::Rectangle:
            from = 0;
            to = static_cast<double>(shape.width);
            break;
        case ShapeKind::Disc: {
            const double half =
                0.5 * static_cast<double>(shape.width) * std::sqrt(std::max(0.0, 1.0 - (2 * v - 1) * (2 * v - 1)));
            from = 0.5 * static_cast<double>(shape.width) - half;
            to = 0.5 * static_cast<double>(shape.width) + half;
            break;
        }
        case ShapeKind::Stripe: {
            // The stripe slides from the left edge of its box to the right edge as v grows, which
            // makes a slanted band.
            const double thickness = std::max(3.0, static_cast<double>(shape.width) / 6);
            from = v * (static_cast<double>(shape.width) - thickness);
            to = from + thickness;
            break;
        }
        }
        // Clamped to the row, with last exclusive; a shape wholly to one side gets first equal to
        // last and paints nothing.
        const auto first = std::clamp<std::int64_t>(shape.left + std::llround(from), 0, m_width);
        const auto last = std::clamp<std::int64_t>(shape.left + std::llround(to), 0, m_width);
        std::fill(m_red.begin() + first, m_red.begin() + last, shape.red);
        std::fill(m_green.begin() + first, m_green.begin() + last, shape.green);
        std::fill(m_blue.begin() + first, m_blue.begin() + last, shape.blue);
    }
}

void NoisePicture::fillRow(std::uint32_t y, std::span<std::uint8_t> rgb)
{
    // The vertical slope of the relief needs the row above.
    if (y > 0 && m_lastRow != y - 1)
        noiseRow(m_elevationOctaves, y - 1, m_elevation);
    // Afterwards m_previousElevation holds row y - 1, either from the last call or just computed,
    // and the older buffer is overwritten with row y.
    std::swap(m_elevation, m_previousElevation);
    noiseRow(m_elevationOctaves, y, m_elevation);
    // Row 0 has nothing above it, so it serves as its own neighbour and its vertical slope is
    // zero.
    if (y == 0)
        m_previousElevation = m_elevation;
    noiseRow(m_moistureOctaves, y, m_moisture);
    m_lastRow = y;

    // Scaled so that the relief shading stays near +-30% whatever the octaves.
    float slope = 0;
    for (const auto& octave : m_elevationOctaves)
        slope += octave.amplitude / static_cast<float>(octave.cell);
    const float shading = 0.3f / (Contrast * slope * 2.0f);

    for (std::uint32_t x = 0; x < m_width; ++x) {
        const float e = m_elevation[x];
        Colour colour;
        if (e < Sea_level) {
            colour = mix(Deep_water, Shallow_water, ease(e / Sea_level));
        } else {
            // Height above the sea, rescaled to 0 to 1. Sand fades out between 0.03 and 0.055,
            // rock comes in from 0.5 and snow from 0.8 to 0.84; later blends cover earlier ones.
            const float h = (e - Sea_level) / (1.0f - Sea_level);
            const float wet = clamp01((m_moisture[x] - 0.38f) * 4.0f);
            colour = mix(Dry_land, Forest, wet);
            colour = mix(Sand, colour, clamp01((h - 0.03f) * 40.0f));
            colour = mix(colour, Rock, clamp01((h - 0.5f) * 6.0f));
            colour = mix(colour, Snow, clamp01((h - 0.8f) * 25.0f));
            // At the row's ends the pixel itself replaces the neighbour that is not there.
            const float east = m_elevation[std::min(x + 1, m_width - 1)];
            const float west = m_elevation[x > 0 ? x - 1 : 0];
            // Lit from the north-west.
            const float light = 1.0f + shading * ((west - east) + 2.0f * (m_previousElevation[x] - e));
            const float factor = std::clamp(light, 0.4f, 1.6f);
            colour = {colour.red * factor, colour.green * factor, colour.blue * factor};
        }
        m_red[x] = colour.red;
        m_green[x] = colour.green;
        m_blue[x] = colour.blue;
    }
    paintShapes(y);

    for (std::uint32_t x = 0; x < m_width; ++x) {
        // Film grain: mostly luminance, a little colour.
        const std::uint32_t h = hash(x, y, m_grainSalt);
        // One hash feeds all the grain: its low byte gives up to +-10 levels shared by the three
        // channels, and each of the other bytes up to +-3 for one channel.
        const float luminance = (static_cast<float>(h & 0xff) - 127.5f) * (20.0f / 255.0f);
        auto chroma = [h](int shift) { return (static_cast<float>((h >> shift) & 0xff) - 127.5f) * (6.0f / 255.0f); };
        // Rounds to nearest by adding a half, and clamps before the cast because converting a
        // float outside the byte range is undefined.
        auto toByte = [](float v) { return static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f)); };
        rgb[3 * x] = toByte(m_red[x] + luminance + chroma(8));
        rgb[3 * x + 1] = toByte(m_green[x] + luminance + chroma(16));
        rgb[3 * x + 2] = toByte(m_blue[x] + luminance + chroma(24));
    }
}

} // namespace pano::tools
