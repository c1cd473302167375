// The source picture: a TIFF read row by row, from the top, each row once. Strip and
// tile layouts are both read, with contiguous or separate planes; rows always come out
// with their samples interleaved, as libtiff stores them (16-bit samples in the
// machine's byte order). libtiff's own compression schemes work unchanged, and
// JPEG-compressed YCbCr comes out as red-green-blue. libtiff's messages are kept per
// handle (never printed) so that a failed read can say what went wrong. A picture of
// several strips or tiles may be decoded ahead of its reader on threads of its own,
// each with its own libtiff handle, into a bounded ring of bands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace pano {

class TiffSource {
public:
    // Opens path for reading; isOpen() tells whether it is a TIFF libtiff can open.
    // memoryLimit bounds every buffer that libtiff or this source allocates for the
    // picture (0: no bound), so a header's numbers cannot make either allocate more.
    explicit TiffSource(const std::string& path, std::size_t memoryLimit = 0);
    // The same over a TIFF held in memory, which must outlive this source.
    TiffSource(std::span<const std::uint8_t> bytes, std::size_t memoryLimit);
    ~TiffSource();
    TiffSource(const TiffSource&) = delete;
    TiffSource& operator=(const TiffSource&) = delete;

    bool isOpen() const { return m_tiff != nullptr; }

    // Tag values; a tag the file leaves out has TIFF 6.0's default where it has one
    // (one sample of one bit, contiguous planes, no compression, unsigned integers),
    // and false only for one without (the picture's size).
    bool bitsPerSample(std::uint16_t& value) const;
    bool samplesPerPixel(std::uint16_t& value) const;
    bool imageWidth(std::uint32_t& value) const;
    bool imageLength(std::uint32_t& value) const;
    std::uint16_t planarConfiguration() const;
    std::uint16_t photometric() const; // RGB when the tag is absent
    std::uint16_t compression() const;
    // Whether the picture is stored in one strip, which only one decoder can read.
    bool oneStrip() const;
    std::uint16_t sampleFormat() const;
    // The colour map of a palette picture, 2^bits entries per channel; false without one.
    bool colorMap(const std::uint16_t*& red, const std::uint16_t*& green, const std::uint16_t*& blue) const;

    // Asks libtiff to turn JPEG-compressed YCbCr into red-green-blue while decoding.
    void decodeYCbCrAsRgb();

    // Bytes of one decoded row, all samples of each pixel together; 0 when the
    // header's numbers do not make a row.
    std::size_t rowBytes() const;

    // Reads rows first .. first + count - 1 into rows pitch bytes apart, each
    // rowBytes() long. Rows must be asked for in order. Raises ReadError naming
    // the row that could not be read.
    void readRows(std::uint32_t first, std::uint32_t count, std::uint8_t* rows, std::size_t pitch);

    // Tells the system that rows first .. first + count - 1 will be read soon, so that
    // their strips come from the disk while other work goes on; nothing is read into
    // this process's memory. Does nothing for a TIFF held in memory or in tiles.
    void prefetchRows(std::uint32_t first, std::uint32_t count) const;

    // From here on the strips or tiles are decoded ahead on that many threads, each
    // with its own handle of the same file, into a ring of bands that readRows copies
    // from, within memory bytes (their own blocks and libtiff's buffers included).
    // Returns the bytes kept, 0 when the rows are left to readRows as before: one
    // thread, rows read as stored, a single strip or tile, blocks whose numbers do not
    // make a band, or too little memory. A band that fails to decode is read again by
    // readRows as before, so its failure says the same.
    std::size_t decodeAhead(unsigned threads, std::size_t memory);

    // libtiff's last error message for this handle, empty when there was none.
    const std::string& lastError() const { return *m_lastError; }

private:
    struct MemoryFile;
    struct Ahead;
    void open(const std::string& name, std::unique_ptr<MemoryFile> memory);
    // A handle of the TIFF at name, or over memory where that is set, whose messages go
    // to lastError.
    static void* openHandle(const std::string& name, MemoryFile* memory, std::string* lastError,
                            std::size_t memoryLimit);
    // readRows on this thread's handle.
    void readHere(std::uint32_t first, std::uint32_t count, std::uint8_t* rows, std::size_t pitch);
    void readAhead(std::uint32_t first, std::uint32_t count, std::uint8_t* rows, std::size_t pitch);
    // Pictures stored in blocks (tiles, or strips of separate planes): one band of
    // blocks, all planes of it, decoded and interleaved whole.
    bool readsByBand() const;
    void readBandOf(std::uint32_t row);
    // The file offset of row 0 when every row lies uncompressed right after the one
    // above, 8-bit samples interleaved as they come out, within the file; -1 otherwise.
    // Such rows are read straight into the caller's memory, a band in one read.
    std::int64_t findStoredRows() const;
    // Reads size bytes at offset of the file; returns how many it read, fewer when the
    // file ends before.
    std::size_t readStored(std::uint64_t offset, std::size_t size, std::uint8_t* into) const;
    [[noreturn]] void failRead(std::uint32_t row) const;

    std::size_t m_memoryLimit;
    std::string m_path; // for the decoding threads' handles
    std::unique_ptr<MemoryFile> m_memory;
    bool m_ycbcrAsRgb = false;
    void* m_tiff = nullptr;
    std::unique_ptr<std::string> m_lastError; // stable address for libtiff's handler
    std::vector<std::uint8_t> m_band;         // the band of blocks, handed out row by row
    std::uint32_t m_bandLength = 0;
    std::int64_t m_bandIndex = -1;
    std::int64_t m_storedRows = -2; // findStoredRows(), -2 until first asked
    std::unique_ptr<Ahead> m_ahead; // last: its threads end before the rest goes
};

} // namespace pano
