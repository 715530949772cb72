/*
 * Appends records to logs in temporary folders and compares the files byte for byte with the
 * expected text. One test fixes the JSON of a line, the other the move of a full log to its
 * previous generation. Both read the result back from disk, so they cover the serialisation and
 * the file handling together.
 */
#include "devmcp/audit.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace orvane::devmcp {
namespace {

// Binary mode keeps line endings as written. A file that cannot be opened reads as an empty
// string.
std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(DevAudit, LinesKeepTheirMemberOrderAndLeaveAbsentMembersOut) {
    struct Case {
        DevAuditRecord record;
        std::string_view line;
    };
    // No record sets ok: it comes out false just where error is set. Empty strings differ from
    // absent ones, so the third case writes "client":"" while the first has no client member.
    const Case cases[] = {
        {{.ts = 5, .session = 1, .tool = "list_tabs"}, R"({"ts":5,"session":1,"tool":"list_tabs","ok":true})"},
        {{.ts = 6, .session = 2, .client = "claude-code", .tool = "snapshot", .tab_id = "t1",
          .error = "bad \"tab\"\nline", .via = "run_script:x"},
         R"({"ts":6,"session":2,"client":"claude-code","tool":"snapshot","tabId":"t1","ok":false,"error":"bad \"tab\"\nline","via":"run_script:x"})"},
        {{.ts = 7, .session = 0, .client = "", .tool = "find", .tab_id = ""},
         R"({"ts":7,"session":0,"client":"","tool":"find","tabId":"","ok":true})"},
    };
    const testing::TempDir dir;
    const auto path = dir.path() / "devmcp-audit.log";
    std::string expected;
    for (const auto& c : cases) {
        // Every case goes to the same file, so the comparison also shows that an append keeps the
        // earlier lines.
        append_devmcp_audit(path, c.record);
        expected += std::string(c.line) + "\n";
    }
    EXPECT_EQ(read_all(path), expected);
}

TEST(DevAudit, AFullLogMovesToOnePreviousGenerationAndAMissingFolderFailsQuietly) {
    const testing::TempDir dir;
    const auto path = dir.path() / "devmcp-audit.log";
    const DevAuditRecord record{.ts = 1, .session = 1, .tool = "list_tabs"};
    const std::string line = audit_record_json(record).dump() + "\n";
    // The size includes the newline. The third append ends exactly at the limit and still fits;
    // the fourth moves the log.
    const std::uintmax_t limit = line.size() * 3;
    for (int i = 0; i < 7; ++i) append_devmcp_audit(path, record, limit);
    // Three lines fill a generation; the seventh starts the third one, and the first is gone.
    EXPECT_EQ(read_all(path), line);
    EXPECT_EQ(read_all(dir.path() / "devmcp-audit.log.1"), line + line + line);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "devmcp-audit.log.2"));

    append_devmcp_audit(dir.path() / "missing" / "devmcp-audit.log", record);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

}  // namespace
}  // namespace orvane::devmcp
