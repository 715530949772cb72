/*
 * Turns test data into a signed update that can be fetched. MinisignKey runs the command-line tool
 * on files in its own ScratchDir, reads the results back with slurp and encodes them with base64;
 * manifest_json puts such a signature and a package URL into text that can be served as a Route
 * body. ReleaseServer answers from a background thread, and its route and hit maps are shared with
 * the test's thread under one mutex. The port is known only once the server is constructed, so
 * build the server first, then the manifest from url(), then register both with set().
 */
#pragma once
// Test fixtures for the updater: a loopback HTTP server that serves release manifests and packages
// with the framing a test asks for, and a minisign key made and used with Debian's `minisign` tool.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

namespace orvane::shell::testing_support {

// Standard padded Base64: three bytes become four characters, and the tail is filled with '='. For
// example "M" gives "TQ==" and "Ma" gives "TWE="; empty input gives an empty string.
inline std::string base64(std::string_view bytes) {
    static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // Each char passes through uint8_t first: where char is signed, a byte of 0x80 or above
        // would otherwise sign-extend and set bits belonging to its neighbours.
        const auto n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) |
                       std::uint8_t(bytes[i + 2]);
        for (int s : {18, 12, 6, 0}) out += table[(n >> s) & 63];
    }
    if (i + 1 == bytes.size()) {
        const auto n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        out += table[(n >> 18) & 63];
        out += table[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const auto n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8);
        out += table[(n >> 18) & 63];
        out += table[(n >> 12) & 63];
        out += table[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

// Reads in binary so that the bytes arrive unchanged. A file that cannot be opened reads as an
// empty string, not as an error.
inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ScratchDir {
public:
    ScratchDir() : m_path(std::filesystem::temp_directory_path() / ("orvane-upd-" + std::to_string(std::random_device{}()))) {
        std::filesystem::create_directories(m_path);
    }
    ~ScratchDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// A minisign key pair without a password, made by the real tool.
class MinisignKey {
public:
    static bool tool_available() { return std::system("command -v minisign >/dev/null 2>&1") == 0; }

    MinisignKey() {
        // -W makes a key without a password, so neither this call nor the later signing stops at a
        // prompt. The outcome is kept in m_ok instead of thrown, so check ok() before using the
        // key.
        const auto cmd = "minisign -G -W -p '" + pub().string() + "' -s '" + key().string() + "' >/dev/null 2>&1";
        m_ok = std::system(cmd.c_str()) == 0;
    }
    bool ok() const { return m_ok; }
    // Base64 of the ".pub" file: the form the application configuration carries.
    std::string public_key() const { return base64(slurp(pub())); }
    // Base64 of the ".minisig" file for `data`; `legacy` signs the data itself ("Ed") instead of its hash.
    std::string sign(std::string_view data, bool legacy = false) const { return base64(signature_file(data, legacy)); }
    // The ".minisig" file's text.
    std::string signature_file(std::string_view data, bool legacy = false) const {
        const auto file = m_dir.path() / "data";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the tool reads it.
        std::ofstream(file, std::ios::binary) << data;
        const auto sig = m_dir.path() / "data.minisig";
        // Every call reuses the same two file names, so the previous signature goes first and
        // can't be mistaken for the new one. Calls on one key must not overlap.
        std::filesystem::remove(sig);
        const auto cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + key().string() + "' -m '" + file.string() +
                         "' -x '" + sig.string() + "' >/dev/null 2>&1";
        // A failed signing yields an empty string, which sign() passes on as empty Base64.
        if (std::system(cmd.c_str()) != 0) return {};
        return slurp(sig);
    }

private:
    std::filesystem::path pub() const { return m_dir.path() / "key.pub"; }
    std::filesystem::path key() const { return m_dir.path() / "key.sec"; }
    ScratchDir m_dir;
    bool m_ok = false;
};

// Serves fixed answers by path on 127.0.0.1, one connection at a time, each closed after its answer.
class ReleaseServer {
public:
    enum class Framing { ContentLength, Chunked, Close };
    struct Route {
        int status = 200;
        std::string reason = "OK";
        std::string body;
        Framing framing = Framing::ContentLength;
        std::size_t pieces = 1;  // the body is written in this many parts, with a pause between them
        std::chrono::milliseconds gap{40};
        std::size_t stop_after = SIZE_MAX;  // bytes written before the connection is dropped mid-body
    };

    // Port 0 lets the system pick a free port, so several servers can run side by side. The thread
    // starts in the body, not the initialiser list, because the mutex and maps it uses are
    // declared after m_thread and must exist first.
    ReleaseServer() : m_acceptor(m_io, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        m_thread = std::thread([this] { serve(); });
    }
    ~ReleaseServer() {
        // Set before the wake-up connection, so that serve() sees it when accept returns. The join
        // also waits for an answer in progress, including its pauses.
        m_stopping = true;
        boost::system::error_code ec;
        // Wake the blocked accept with a connection of our own.
        boost::asio::ip::tcp::socket poke(m_io);
        poke.connect(m_acceptor.local_endpoint(), ec);
        m_thread.join();
    }
    ReleaseServer(const ReleaseServer&) = delete;
    ReleaseServer& operator=(const ReleaseServer&) = delete;

    void set(const std::string& path, Route route) {
        const std::lock_guard lock(m_mutex);
        m_routes[path] = std::move(route);
    }
    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(m_acceptor.local_endpoint().port()) + std::string(path);
    }
    int hits(const std::string& path) const {
        const std::lock_guard lock(m_mutex);
        const auto it = m_hits.find(path);
        return it == m_hits.end() ? 0 : it->second;
    }

private:
    void serve() {
        while (!m_stopping) {
            boost::asio::ip::tcp::socket socket(m_io);
            boost::system::error_code ec;
            m_acceptor.accept(socket, ec);
            if (ec || m_stopping) continue;
            answer(socket);
        }
    }

    void answer(boost::asio::ip::tcp::socket& socket) {
        boost::system::error_code ec;
        boost::asio::streambuf request;
        boost::asio::read_until(socket, request, "\r\n\r\n", ec);
        if (ec) return;
        std::istream in(&request);
        std::string method, path;
        in >> method >> path;
        // The answer for a path that has no route; its hit is counted as well.
        Route route{404, "Not Found", "no such file", Framing::ContentLength};
        {
            const std::lock_guard lock(m_mutex);
            ++m_hits[path];
            // Copies the route, so the lock isn't held during the slow writes below and set() or
            // hits() can run meanwhile. A set() made now affects only later requests.
            if (const auto it = m_routes.find(path); it != m_routes.end()) route = it->second;
        }
        std::ostringstream head;
        head << "HTTP/1.1 " << route.status << ' ' << route.reason << "\r\nConnection: close\r\n";
        // Framing::Close sends neither header, leaving the closing of the connection to mark the
        // end of the body.
        if (route.framing == Framing::ContentLength) head << "Content-Length: " << route.body.size() << "\r\n";
        if (route.framing == Framing::Chunked) head << "Transfer-Encoding: chunked\r\n";
        head << "\r\n";
        boost::asio::write(socket, boost::asio::buffer(head.str()), ec);
        // Rounds up, so there are never more than `pieces` parts: 10 bytes in 4 pieces gives a
        // step of 3 and parts of 3, 3, 3 and 1. Rounding can also give fewer: 5 bytes in 4 pieces
        // go out as 2, 2 and 1. `pieces` must be at least 1.
        const std::size_t step = route.body.empty() ? 0 : (route.body.size() + route.pieces - 1) / route.pieces;
        std::size_t sent = 0;
        for (std::size_t at = 0; at < route.body.size() && !ec; at += step) {
            if (at > 0) std::this_thread::sleep_for(route.gap);
            std::string piece = route.body.substr(at, step);
            // With those 10 bytes and stop_after 5, the first 3 go out whole, then 2 of the next
            // 3, and the connection ends. A limit equal to the body size never triggers this.
            if (sent + piece.size() > route.stop_after) {
                boost::asio::write(socket, boost::asio::buffer(piece.substr(0, route.stop_after - sent)), ec);
                return;  // dropped mid-body
            }
            sent += piece.size();
            if (route.framing == Framing::Chunked) {
                std::ostringstream chunk;
                // The chunk size is hexadecimal, as HTTP requires: 26 bytes are announced as "1a".
                chunk << std::hex << piece.size() << "\r\n" << piece << "\r\n";
                piece = chunk.str();
            }
            boost::asio::write(socket, boost::asio::buffer(piece), ec);
        }
        if (route.framing == Framing::Chunked) boost::asio::write(socket, boost::asio::buffer(std::string("0\r\n\r\n")), ec);
        socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    }

    boost::asio::io_context m_io;
    boost::asio::ip::tcp::acceptor m_acceptor;
    std::thread m_thread;
    std::atomic<bool> m_stopping = false;
    mutable std::mutex m_mutex;
    std::map<std::string, Route> m_routes;
    std::map<std::string, int> m_hits;
};

// A manifest naming one package for the given platform keys.
inline std::string manifest_json(const std::string& version, const std::vector<std::string>& platforms,
                                 const std::string& url, const std::string& signature,
                                 const std::string& extra = R"("notes":"Faster tabs.","pub_date":"2026-12-01T10:00:00Z",)") {
    // Every platform gets the same URL and signature. The strings are inserted without JSON
    // escaping, so they must not contain quotes or backslashes.
    std::string entries;
    for (const auto& p : platforms) {
        if (!entries.empty()) entries += ',';
        entries.append("\"").append(p).append("\":{\"url\":\"").append(url).append("\",\"signature\":\"");
        entries.append(signature).append("\"}");
    }
    // `extra` is pasted in as raw members, so it must end with a comma or be empty.
    return "{\"version\":\"" + version + "\"," + extra + "\"platforms\":{" + entries + "}}";
}

}  // namespace orvane::shell::testing_support
