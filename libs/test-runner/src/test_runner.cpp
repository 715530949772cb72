#include <algorithm>
#include <fstream>
#include <system_error>

#include "base/files.h"
#include "test_records/run_dirs.h"
#include "test_runner/runner.h"

namespace orvane::test_runner {

namespace fs = std::filesystem;

std::uint64_t runs_keep(const RunSettings& settings) { return std::clamp<std::uint64_t>(settings.runs_keep, 1, 1000); }

std::int64_t RunHost::now_unix_ms() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return std::max<std::int64_t>(ms, 0);
}

void TestRunner::mark_test_running(std::shared_ptr<RunControl> control) {
    if (!control) return;
    std::shared_ptr<RunControl> replaced;  // released outside the lock
    const std::lock_guard lock(m_running_mutex);
    auto& slot = m_running[control->run_id()];
    replaced = std::exchange(slot, std::move(control));
}

void TestRunner::unmark_test_running(std::string_view run_id) {
    std::shared_ptr<RunControl> removed;
    const std::lock_guard lock(m_running_mutex);
    if (auto it = m_running.find(run_id); it != m_running.end()) {
        removed = std::move(it->second);
        m_running.erase(it);
    }
}

bool TestRunner::is_test_running(std::string_view test_id) const {
    const std::lock_guard lock(m_running_mutex);
    return std::ranges::any_of(m_running, [&](const auto& entry) { return entry.second->test_id() == test_id; });
}

std::shared_ptr<RunControl> TestRunner::running(std::string_view run_id) const {
    const std::lock_guard lock(m_running_mutex);
    const auto it = m_running.find(run_id);
    return it == m_running.end() ? nullptr : it->second;
}

void TestRunner::remember_live_run(std::string live_id, std::string folder_id) {
    const std::lock_guard lock(m_live_mutex);
    while (m_live.size() >= max_live_runs) m_live.pop_front();
    m_live.emplace_back(std::move(live_id), std::move(folder_id));
}

std::optional<std::string> TestRunner::resolve_run_dir(std::string_view id) const {
    if (test_records::is_run_id(id)) return std::string(id);
    const std::lock_guard lock(m_live_mutex);
    for (auto it = m_live.rbegin(); it != m_live.rend(); ++it) {
        if (it->first == id) return it->second;
    }
    return std::nullopt;
}

namespace {

constexpr std::uintmax_t history_trim_bytes = 2097152;
constexpr std::size_t history_keep_lines = 5000;

bool is_history_line(const std::string& line) {
    const auto value = nlohmann::json::parse(line, nullptr, false);
    return value.is_object() && value.contains("testId") && value.contains("status") && value.contains("runId") &&
           value.contains("at") && value.contains("durationMs");
}

}  // namespace

fs::path history_path(const fs::path& runs_dir) {
    const fs::path parent = runs_dir.parent_path();
    return (parent.empty() ? runs_dir : parent) / "test-history.jsonl";
}

base::Result<void> TestRunner::append_history(const fs::path& path, const nlohmann::ordered_json& entry) {
    const std::lock_guard lock(m_history_mutex);
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    if (ec) return base::fail(base::ErrorCode::Io, ec.message());
    {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out << entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
        out.flush();
        if (!out) return base::fail(base::ErrorCode::Io, "could not append to " + path.string());
    }
    const auto size = fs::file_size(path, ec);
    if (ec || size <= history_trim_bytes) return {};
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (is_history_line(line)) lines.push_back(std::move(line));
    }
    const std::size_t first = lines.size() > history_keep_lines ? lines.size() - history_keep_lines : 0;
    std::string text;
    for (std::size_t i = first; i < lines.size(); ++i) text += lines[i] + '\n';
    return base::write_file_atomic(path, text);
}

}  // namespace orvane::test_runner
