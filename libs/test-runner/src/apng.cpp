#include "test_runner/apng.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "base/files.h"

namespace orvane::test_runner {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view png_signature = "\x89PNG\r\n\x1a\n";
constexpr std::uint64_t max_chunk = std::numeric_limits<std::uint32_t>::max();
// Chunks that the format wants ahead of a palette; every other ancillary chunk follows it.
constexpr std::string_view before_palette[] = {"gAMA", "cHRM", "sRGB", "iCCP", "sBIT"};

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

std::uint32_t crc_update(std::uint32_t crc, std::string_view bytes) {
    const auto& table = crc_table();
    for (const char ch : bytes) crc = table[(crc ^ static_cast<std::uint8_t>(ch)) & 0xffU] ^ (crc >> 8);
    return crc;
}

bool is_lower_ascii(char c) { return c >= 'a' && c <= 'z'; }

base::Error os_error(std::string_view what, const fs::path& path) {
    return base::Error{base::ErrorCode::Io, std::string(what) + " " + path.string() + ": " + std::strerror(errno)};
}

struct FileClose {
    void operator()(std::FILE* file) const noexcept { (void)std::fclose(file); }
};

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

std::uint32_t png_crc32(std::string_view type, std::string_view data) {
    return crc_update(crc_update(0xffffffffU, type), data) ^ 0xffffffffU;
}

std::optional<PngFrame> parse_png_frame(std::string_view bytes) {
    if (bytes.size() < 20 || !bytes.starts_with(png_signature)) return std::nullopt;
    PngFrame frame;
    std::size_t at = 8;
    while (bytes.size() - at >= 12) {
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
            continue;
        } else if (is_lower_ascii(type[0]) && frame.idat.empty()) {
            frame.ancillary.emplace_back(std::string(type), std::string(data));
        }
    }
    if (!frame.ihdr || frame.idat.empty()) return std::nullopt;
    return frame;
}

std::array<std::uint8_t, 26> fctl_data(std::uint32_t sequence, std::uint32_t width, std::uint32_t height,
                                       std::uint64_t delay_ms) {
    std::array<std::uint8_t, 26> out{};
    put_u32(&out[0], sequence);
    put_u32(&out[4], width);
    put_u32(&out[8], height);
    const auto delay = static_cast<std::uint16_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(delay_ms, 10), 60000));
    out[20] = static_cast<std::uint8_t>(delay >> 8);
    out[21] = static_cast<std::uint8_t>(delay);
    out[22] = 1000 >> 8;
    out[23] = 1000 & 0xff;
    return out;
}

base::Result<std::uint64_t> write_apng(const std::vector<FrameFile>& frames, const fs::path& output) {
    fs::path temp = output;
    temp.replace_extension("tmp");
    std::unique_ptr<std::FILE, FileClose> file;
    std::optional<ChunkWriter> writer;
    std::optional<PngFrame> reference;  // its header chunks only
    std::uint64_t actl_offset = 0;
    std::uint64_t accepted = 0;
    std::uint64_t skipped = 0;
    std::uint32_t sequence = 0;
    std::uint32_t width = 0, height = 0;

    // One pass: the reference's header goes out when it is met, every accepted frame right after,
    // and the frame count in acTL is patched at the end, so it always equals the fcTL chunks written.
    for (const FrameFile& item : frames) {
        auto frame = read_frame(item.path);
        if (!frame) {
            ++skipped;
            continue;
        }
        if (!reference) {
            file.reset(std::fopen(temp.c_str(), "w+b"));
            if (!file) return std::unexpected(os_error("could not create", temp));
            (void)std::setvbuf(file.get(), nullptr, _IOFBF, 8192);
            writer.emplace(file.get(), temp);
            width = read_u32(*frame->ihdr, 0);
            height = read_u32(*frame->ihdr, 4);
            TRY(writer->raw(png_signature));
            TRY(writer->chunk("IHDR", *frame->ihdr));
            actl_offset = writer->offset();
            TRY(writer->chunk("acTL", std::string(8, '\0')));
            for (const auto& [type, data] : frame->ancillary) {
                if (std::find(std::begin(before_palette), std::end(before_palette), type) != std::end(before_palette)) TRY(writer->chunk(type, data));
            }
            if (frame->plte) TRY(writer->chunk("PLTE", *frame->plte));
            for (const auto& [type, data] : frame->ancillary) {
                if (std::find(std::begin(before_palette), std::end(before_palette), type) == std::end(before_palette)) TRY(writer->chunk(type, data));
            }
            reference = PngFrame{frame->ihdr, {}, {}, frame->plte};
        } else if (frame->ihdr != reference->ihdr || frame->plte != reference->plte) {
            ++skipped;
            continue;
        }
        if (accepted == max_chunk) return base::fail(base::ErrorCode::InvalidData, "too many frames");
        const auto fctl = fctl_data(sequence++, width, height, item.delayMs);
        TRY(writer->chunk("fcTL", std::string_view(reinterpret_cast<const char*>(fctl.data()), fctl.size())));
        for (const std::string& data : frame->idat) {
            if (accepted == 0) {
                TRY(writer->chunk("IDAT", data));
            } else {
                TRY(writer->chunk("fdAT", data, u32_bytes(sequence++)));
            }
        }
        ++accepted;
    }
    if (!reference) return base::fail(base::ErrorCode::InvalidData, "no readable frame");
    TRY(writer->chunk("IEND", ""));

    std::string actl = u32_bytes(static_cast<std::uint32_t>(accepted)) + u32_bytes(0);
    actl += u32_bytes(png_crc32("acTL", actl));
    if (std::fflush(file.get()) != 0 || std::fseek(file.get(), static_cast<long>(actl_offset + 8), SEEK_SET) != 0 ||
        std::fwrite(actl.data(), 1, actl.size(), file.get()) != actl.size()) {
        return std::unexpected(os_error("could not write", temp));
    }
    if (std::fclose(file.release()) != 0) return std::unexpected(os_error("could not write", temp));
    std::error_code ec;
    fs::rename(temp, output, ec);
    if (ec) return base::fail(base::ErrorCode::Io, "could not rename " + temp.string() + ": " + ec.message());
    return skipped;
}

}  // namespace orvane::test_runner
