// When a failed keyring write is made again: only after "no such keyring" from a daemon whose
// keyring does exist a moment later, and never so often that a dismissed dialog comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/secret_service.h"

namespace orvane::platform {
namespace {

KeyringWrite failed(bool keyring_missing) {
    return {base::fail(base::ErrorCode::Unavailable, "Object does not exist at path"), keyring_missing};
}

TEST(NewKeyringWrite, WritesAgainOnlyWhileANewKeyringIsBeingSetUp) {
    struct Case {
        const char* name;
        std::vector<KeyringWrite> answers;  // what each write returns, in turn; the last one repeats
        bool keyring_exists;
        int writes;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"written at once", {KeyringWrite{}}, true, 1, true},
        {"the new keyring answers a moment later", {failed(true), failed(true), KeyringWrite{}}, true, 3, true},
        {"the dialog was dismissed: no keyring", {failed(true)}, false, 1, false},
        {"another failure, such as a locked keyring", {failed(false)}, true, 1, false},
        {"the keyring never answers", {failed(true)}, true, 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int writes = 0;
        std::vector<std::chrono::milliseconds> pauses;
        const auto result = write_through_new_keyring(
            [&] {
                const auto& answer = c.answers[std::min<std::size_t>(writes, c.answers.size() - 1)];
                ++writes;
                return answer;
            },
            [&] { return c.keyring_exists; }, [&](std::chrono::milliseconds wait) { pauses.push_back(wait); });
        EXPECT_EQ(writes, c.writes);
        EXPECT_EQ(result.has_value(), c.ok);
        EXPECT_EQ(pauses.size(), static_cast<std::size_t>(writes - 1)) << "each write after the first follows a pause";
        if (!c.ok) {
            EXPECT_EQ(result.error().message, "Object does not exist at path") << "the last reason is kept";
        }
    }
}

}  // namespace
}  // namespace orvane::platform
