/*
 * Joins PNG files into one animated PNG by copying their compressed image data, without decoding
 * any pixels. The first pass over the frame files keeps size, header form and palette, which
 * settles the canvas and the frames that can share one header; the second reads the accepted files
 * again and writes their chunks. ChunkWriter adds length and CRC to each chunk and counts the
 * bytes written. The acTL chunk goes out as a placeholder and is filled in once the frame count is
 * known, so the output has to be seekable.
 */
#include "test_runner/apng.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include <zlib.h>

#include "base/files.h"

namespace orvane::test_runner {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view png_signature = "\x89PNG\r\n\x1a\n";
constexpr std::uint64_t max_chunk = std::numeric_limits<std::uint32_t>::max();
// Chunks that the format wants ahead of a palette; every other ancillary chunk follows it.
constexpr std::string_view before_palette[] = {"gAMA", "cHRM", "sRGB", "iCCP", "sBIT"};

// PNG integers are big-endian: the bytes 00 00 01 02 give 258. Going through uint8_t keeps a byte
// of 0x80 or more from counting as negative where char is signed. There is no bounds check; the
// caller makes sure that four bytes exist from `at` on.
std::uint32_t read_u32(std::string_view bytes, std::size_t at) {
    return (std::uint32_t{static_cast<std::uint8_t>(bytes[at])} << 24) |
           (std::uint32_t{static_cast<std::uint8_t>(bytes[at + 1])} << 16) |
           (std::uint32_t{static_cast<std::uint8_t>(bytes[at + 2])} << 8) |
           std::uint32_t{static_cast<std::uint8_t>(bytes[at + 3])};
}

void put_u32(std::uint8_t* out, std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
}

std::string u32_bytes(std::uint32_t value) {
    std::uint8_t out[4];
    put_u32(out, value);
    return {reinterpret_cast<const char*>(out), 4};
}

// Table for the reflected CRC-32 that PNG uses, one entry per byte value. It is built on the first
// call and shared afterwards; the language makes that first initialisation thread-safe.
const std::array<std::uint32_t, 256>& crc_table() {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1U) != 0 ? 0xedb88320U ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

// Carries a running CRC from one piece to the next, so type, prefix and data need not be joined
// first. The caller starts with 0xffffffff and inverts the final value; neither happens here.
std::uint32_t crc_update(std::uint32_t crc, std::string_view bytes) {
    const auto& table = crc_table();
    for (const char ch : bytes) crc = table[(crc ^ static_cast<std::uint8_t>(ch)) & 0xffU] ^ (crc >> 8);
    return crc;
}

bool is_lower_ascii(char c) { return c >= 'a' && c <= 'z'; }

base::Error os_error(std::string_view what, const fs::path& path) {
    return base::Error{base::ErrorCode::Io, std::string(what) + " " + path.string() + ": " + std::strerror(errno)};
}

// Closes the file on early returns, where an error is already being reported and the result of
// fclose adds nothing. The successful path releases the pointer and checks fclose itself.
struct FileClose {
    void operator()(std::FILE* file) const noexcept { (void)std::fclose(file); }
};

// Appends to a file it does not own, so the FILE has to stay open for as long as the writer is
// used. The path only serves error messages.
class ChunkWriter {
public:
    ChunkWriter(std::FILE* file, fs::path path) : m_file(file), m_path(std::move(path)) {}

    base::Result<void> raw(std::string_view bytes) {
        if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), m_file) != bytes.size()) {
            return std::unexpected(os_error("could not write", m_path));
        }
        m_offset += bytes.size();
        return {};
    }
    // One chunk; `prefix` goes in front of the data (the sequence number of an fdAT).
    base::Result<void> chunk(std::string_view type, std::string_view data, std::string_view prefix = {}) {
        if (prefix.size() + data.size() > max_chunk) return base::fail(base::ErrorCode::InvalidData, "chunk too large");
        // The length counts prefix and data but not type or CRC: an fdAT with 100 bytes of image
        // data and its 4-byte sequence number says 104. The CRC further down covers type, prefix
        // and data, but not this length.
        TRY(raw(u32_bytes(static_cast<std::uint32_t>(prefix.size() + data.size()))));
        TRY(raw(type));
        TRY(raw(prefix));
        TRY(raw(data));
        std::uint32_t crc = crc_update(0xffffffffU, type);
        crc = crc_update(crc, prefix);
        crc = crc_update(crc, data);
        return raw(u32_bytes(crc ^ 0xffffffffU));
    }
    std::uint64_t offset() const noexcept { return m_offset; }

private:
    std::FILE* m_file;
    fs::path m_path;
    std::uint64_t m_offset = 0;
};

std::optional<PngFrame> read_frame(const fs::path& path) {
    auto bytes = base::read_file(path);
    if (!bytes) return std::nullopt;
    return parse_png_frame(*bytes);
}

}  // namespace

// Has to give the same CRC as ChunkWriter::chunk, because write_apng uses it when it rewrites the
// acTL chunk in place.
std::uint32_t png_crc32(std::string_view type, std::string_view data) {
    return crc_update(crc_update(0xffffffffU, type), data) ^ 0xffffffffU;
}

// Walks the chunks and copies out what a frame needs. The result is empty for a wrong signature, a
// chunk that claims more bytes than are left, or a file without a 13-byte IHDR and at least one
// IDAT. A file that ends before IEND still counts if those two were found.
std::optional<PngFrame> parse_png_frame(std::string_view bytes) {
    if (bytes.size() < 20 || !bytes.starts_with(png_signature)) return std::nullopt;
    PngFrame frame;
    std::size_t at = 8;
    while (bytes.size() - at >= 12) {
        // Held in 64 bits so that adding 12 (length, type and CRC fields) cannot wrap for a length
        // near the 32-bit maximum.
        const std::uint64_t length = read_u32(bytes, at);
        if (length + 12 > bytes.size() - at) return std::nullopt;
        const std::string_view type = bytes.substr(at + 4, 4);
        const std::string_view data = bytes.substr(at + 8, length);
        at += 12 + length;
        if (type == "IEND") break;
        if (type == "IHDR") {
            if (data.size() == 13) frame.ihdr = std::string(data);
        } else if (type == "IDAT") {
            frame.idat.emplace_back(data);
        } else if (type == "PLTE") {
            frame.plte = std::string(data);
        } else if (type == "acTL" || type == "fcTL" || type == "fdAT") {
            // An input that is itself animated gives only its default image; write_apng numbers
            // and writes its own animation chunks.
            continue;
        } else if (is_lower_ascii(type[0]) && frame.idat.empty()) {
            // A lower-case first letter marks a chunk as ancillary. Those ahead of the image data
            // are kept, while one that comes after an IDAT is dropped.
            frame.ancillary.emplace_back(std::string(type), std::string(data));
        }
    }
    if (!frame.ihdr || frame.idat.empty()) return std::nullopt;
    return frame;
}

// Builds the 26 data bytes of an fcTL. The x and y offsets (bytes 12 to 19) and the blend mode
// (byte 25) stay zero, which places the frame at the top left and replaces pixels instead of
// blending them.
std::array<std::uint8_t, 26> fctl_data(std::uint32_t sequence, std::uint32_t width, std::uint32_t height,
                                       std::uint64_t delay_ms, std::uint8_t dispose_op) {
    std::array<std::uint8_t, 26> out{};
    put_u32(&out[0], sequence);
    put_u32(&out[4], width);
    put_u32(&out[8], height);
    // The delay is a 16-bit numerator over 1000, so it counts milliseconds. 0 becomes 10 and 90000
    // becomes 60000; the upper bound also keeps the cast from losing high bits.
    const auto delay = static_cast<std::uint16_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(delay_ms, 10), 60000));
    out[20] = static_cast<std::uint8_t>(delay >> 8);
    out[21] = static_cast<std::uint8_t>(delay);
    out[22] = 1000 >> 8;
    out[23] = 1000 & 0xff;
    out[24] = dispose_op;
    return out;
}

namespace {

// What the first pass learns of a frame file without keeping its image data.
struct FrameInfo {
    bool readable = false;
    std::uint32_t width = 0, height = 0;
    std::string form;  // the header after the size: depth, colour type, compression, filter, interlace
    std::optional<std::string> plte;
};

// The compressed image data of a fully transparent (or black, or palette entry 0) image of this size and form.
base::Result<std::string> empty_image(std::uint32_t width, std::uint32_t height, std::string_view form) {
    const std::uint32_t depth = static_cast<std::uint8_t>(form[0]);
    const std::uint8_t colour = static_cast<std::uint8_t>(form[1]);
    const std::uint32_t channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
    // One filter byte, then the pixels rounded up to whole bytes. Ten 1-bit grey pixels take 1 +
    // (10 + 7) / 8 = 3 bytes, ten 8-bit RGBA pixels 1 + 327 / 8 = 41.
    const auto row_bytes = [&](std::uint64_t pixels) { return 1 + (pixels * channels * depth + 7) / 8; };
    std::uint64_t raw_size = 0;
    if (form[4] == 0) {
        raw_size = height * row_bytes(width);
    } else {
        // Adam7: seven passes, each a smaller image of its own rows.
        constexpr std::uint32_t x0[] = {0, 4, 0, 2, 0, 1, 0}, dx[] = {8, 8, 4, 4, 2, 2, 1};
        constexpr std::uint32_t y0[] = {0, 0, 4, 0, 2, 0, 1}, dy[] = {8, 8, 8, 4, 4, 2, 2};
        for (int p = 0; p < 7; ++p) {
            // Columns this pass touches, rounded up. The second pass starts at column 4 in steps
            // of 8: a width of 5 gives (5 - 4 + 7) / 8 = 1, a width of 4 gives 0. The comparison
            // guards the unsigned subtraction. A pass without pixels adds nothing, not even filter
            // bytes.
            const std::uint64_t w = width > x0[p] ? (width - x0[p] + dx[p] - 1) / dx[p] : 0;
            const std::uint64_t h = height > y0[p] ? (height - y0[p] + dy[p] - 1) / dy[p] : 0;
            if (w > 0 && h > 0) raw_size += h * row_bytes(w);
        }
    }
    if (raw_size > max_chunk) return base::fail(base::ErrorCode::InvalidData, "the recording's canvas is too large");
    const std::string raw(raw_size, '\0');  // filter byte 0 and zero samples on every row
    // compressBound gives the worst case for the buffer; compress2 then sets size to the length
    // really used, and the string is cut to it.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK) {
        return base::fail(base::ErrorCode::Io, "could not compress the recording's first image");
    }
    out.resize(size);
    return out;
}

FrameInfo frame_info(const PngFrame& frame) {
    return FrameInfo{.readable = true,
                     .width = read_u32(*frame.ihdr, 0),
                     .height = read_u32(*frame.ihdr, 4),
                     .form = frame.ihdr->substr(8),
                     .plte = frame.plte};
}

}  // namespace

// Returns how many frames were left out, so a recording with some unusable frames still succeeds.
// It fails when no frame can be used, or when compressing, writing or renaming fails.
base::Result<std::uint64_t> write_apng(const std::vector<FrameFile>& frames, const fs::path& output) {
    // First pass: which frames can go in, and the canvas they share. A tab whose size changed during
    // the run gives frames of several sizes; each keeps its own, drawn from the canvas's top left.
    std::vector<FrameInfo> infos;
    infos.reserve(frames.size());
    std::optional<PngFrame> reference;  // the first readable frame: its form, palette and ancillary chunks
    for (const FrameFile& item : frames) {
        auto frame = read_frame(item.path);
        if (!frame) {
            // The placeholder keeps infos[i] in step with frames[i], which the second pass relies
            // on.
            infos.emplace_back();
            continue;
        }
        infos.push_back(frame_info(*frame));
        if (!reference) reference = PngFrame{frame->ihdr, std::move(frame->ancillary), {}, frame->plte};
    }
    if (!reference) return base::fail(base::ErrorCode::InvalidData, "no readable frame");
    const FrameInfo first = frame_info(*reference);
    // An APNG has one IHDR and one PLTE for all its frames, so a frame with another bit depth,
    // colour type, interlacing or palette cannot be shown with them.
    const auto fits_form = [&](const FrameInfo& f) {
        return f.readable && f.form == first.form && f.plte == first.plte;
    };
    // Width and height grow separately: frames of 800x600 and 600x900 give a canvas of 800x900,
    // which neither of them fills.
    std::uint32_t width = 0, height = 0;
    for (const auto& f : infos) {
        if (!fits_form(f)) continue;
        width = std::max(width, f.width);
        height = std::max(height, f.height);
    }
    const auto canvas_sized = [&](const FrameInfo& f) {
        return fits_form(f) && f.width == width && f.height == height;
    };
    const bool one_size = std::all_of(infos.begin(), infos.end(), [&](const FrameInfo& f) {
        return !fits_form(f) || (f.width == width && f.height == height);
    });
    // A smaller frame must not show the larger one before it around its edges.
    const std::uint8_t dispose = one_size ? 0 : 1;

    // The image is built next to the output and renamed at the end, so a write that fails half-way
    // does not leave a partial file under the output's name.
    fs::path temp = output;
    temp.replace_extension("tmp");
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(temp.c_str(), "w+b"));
    if (!file) return std::unexpected(os_error("could not create", temp));
    (void)std::setvbuf(file.get(), nullptr, _IOFBF, 8192);
    ChunkWriter writer(file.get(), temp);
    TRY(writer.raw(png_signature));
    TRY(writer.chunk("IHDR", u32_bytes(width) + u32_bytes(height) + first.form));
    const std::uint64_t actl_offset = writer.offset();
    TRY(writer.chunk("acTL", std::string(8, '\0')));
    for (const auto& [type, data] : reference->ancillary) {
        if (std::find(std::begin(before_palette), std::end(before_palette), type) != std::end(before_palette))
            TRY(writer.chunk(type, data));
    }
    if (reference->plte) TRY(writer.chunk("PLTE", *reference->plte));
    for (const auto& [type, data] : reference->ancillary) {
        if (std::find(std::begin(before_palette), std::end(before_palette), type) == std::end(before_palette))
            TRY(writer.chunk(type, data));
    }

    std::uint64_t accepted = 0;
    std::uint64_t skipped = 0;
    std::uint32_t sequence = 0;
    // The first frame is the default image too when it fills the canvas; otherwise an empty canvas
    // stands outside the animation as the default image.
    const auto first_accepted = std::find_if(infos.begin(), infos.end(), fits_form);
    const bool idat_written = first_accepted != infos.end() && canvas_sized(*first_accepted);
    if (!idat_written) TRY(writer.chunk("IDAT", TRY(empty_image(width, height, first.form))));
    bool default_is_first = idat_written;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (!fits_form(infos[i])) {
            ++skipped;
            continue;
        }
        auto frame = read_frame(frames[i].path);
        // The file is read a second time and may have changed since; a frame whose form or size no
        // longer matches the plan is skipped.
        if (!frame || frame_info(*frame).form != infos[i].form || frame_info(*frame).width != infos[i].width ||
            frame_info(*frame).height != infos[i].height) {
            ++skipped;
            continue;
        }
        if (accepted == max_chunk) return base::fail(base::ErrorCode::InvalidData, "too many frames");
        // fcTL and fdAT share one counter. With the first frame as default image and one IDAT in
        // each file, the order is fcTL 0, IDAT, fcTL 1, fdAT 2, fcTL 3, fdAT 4.
        const auto fctl = fctl_data(sequence++, infos[i].width, infos[i].height, frames[i].delayMs, dispose);
        TRY(writer.chunk("fcTL", std::string_view(reinterpret_cast<const char*>(fctl.data()), fctl.size())));
        for (const std::string& data : frame->idat) {
            if (default_is_first) {
                TRY(writer.chunk("IDAT", data));
            } else {
                TRY(writer.chunk("fdAT", data, u32_bytes(sequence++)));
            }
        }
        default_is_first = false;
        ++accepted;
    }
    if (accepted == 0) return base::fail(base::ErrorCode::InvalidData, "no readable frame");
    TRY(writer.chunk("IEND", ""));

    // Frame count, then a play count of 0, which means endless repetition.
    std::string actl = u32_bytes(static_cast<std::uint32_t>(accepted)) + u32_bytes(0);
    actl += u32_bytes(png_crc32("acTL", actl));
    // Eight bytes on from the chunk's start lies its data, past length and type. Signature and
    // IHDR take 8 + 25 = 33 bytes, so this writes from byte 41: 8 bytes of data and the new CRC.
    if (std::fflush(file.get()) != 0 || std::fseek(file.get(), static_cast<long>(actl_offset + 8), SEEK_SET) != 0 ||
        std::fwrite(actl.data(), 1, actl.size(), file.get()) != actl.size()) {
        return std::unexpected(os_error("could not write", temp));
    }
    // Released first so that the unique_ptr does not close the file again. fclose can still report
    // a failed write, so the rename waits for its success.
    if (std::fclose(file.release()) != 0) return std::unexpected(os_error("could not write", temp));
    std::error_code ec;
    fs::rename(temp, output, ec);
    if (ec) return base::fail(base::ErrorCode::Io, "could not rename " + temp.string() + ": " + ec.message());
    return skipped;
}

}  // namespace orvane::test_runner
