// The strict JSON reader and the writer. Whatever the reader accepts, the writer's text reads back to
// the same value and is written again unchanged; the pull reader accepts exactly what the tree reader
// accepts.
#include "base/json.h"
#include "base/json_write.h"
#include "fuzz_check.h"

namespace {

using orvane::base::JsonKind;
using orvane::base::JsonReader;
using orvane::fuzz::check;

// Reads one value through the pull reader's typed calls.
bool walk(JsonReader& reader) {
    const auto kind = reader.peek();
    if (!kind) return false;
    switch (*kind) {
    case JsonKind::Null: return reader.read_null().has_value();
    case JsonKind::Bool: return reader.read_bool().has_value();
    case JsonKind::Number: return reader.read_f64().has_value();
    case JsonKind::String: return reader.read_string().has_value();
    case JsonKind::Array:
        if (!reader.begin_array("a sequence")) return false;
        for (;;) {
            const auto more = reader.next_element();
            if (!more) return false;
            if (!*more) return true;
            if (!walk(reader)) return false;
        }
    case JsonKind::Object:
        if (!reader.begin_object("a map")) return false;
        for (;;) {
            const auto key = reader.next_key();
            if (!key) return false;
            if (!*key) return true;
            if (!walk(reader)) return false;
        }
    }
    return false;
}

template <typename Json>
void check_round_trip(const Json& value) {
    // The ordered tree is compared as a plain one (a converted temporary, kept alive by the reference).
    const nlohmann::json& plain = value;
    const auto again = orvane::base::parse_json(orvane::base::write_json(value));
    check(again.has_value(), "written JSON reads back");
    check(*again == plain, "written JSON reads back to the same value");
    const auto from_pretty = orvane::base::parse_json(orvane::base::write_json_pretty(value));
    check(from_pretty.has_value(), "pretty JSON reads back");
    check(*from_pretty == plain, "pretty JSON reads back to the same value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = orvane::fuzz::as_text(data, size);
    const auto tree = orvane::base::parse_json(text);
    const auto strict = orvane::base::parse_json(text, {.duplicate_keys = orvane::base::DuplicateKeys::Reject});
    const auto ordered = orvane::base::parse_ordered_json(text);
    check(tree.has_value() == ordered.has_value(), "both trees accept the same texts");
    if (strict) check(tree.has_value() && *strict == *tree, "refusing repeated keys changes nothing else");

    // Reading lone surrogates as U+FFFD changes nothing else: the same value, or the same refusal.
    const auto replaced = orvane::base::parse_json(text, {.lone_surrogates = orvane::base::LoneSurrogates::Replace});
    if (tree) check(replaced.has_value() && *replaced == *tree, "replacing lone surrogates keeps a readable value");
    if (!tree && tree.error().kind != orvane::base::JsonErrorKind::LoneSurrogate) {
        check(!replaced && replaced.error().message == tree.error().message,
              "replacing lone surrogates keeps other refusals");
    }

    JsonReader reader(text);
    const bool pulled = walk(reader) && reader.finish().has_value();
    check(pulled == tree.has_value(), "the pull reader accepts what the tree reader accepts");

    // What reads as a tree can also be skipped and copied; the copy is the value's own text.
    if (tree) {
        JsonReader skipper(text);
        check(skipper.skip_value() && skipper.finish(), "a readable value can be skipped");
        JsonReader copier(text);
        const auto raw = copier.read_raw_value();
        check(raw && copier.finish(), "a readable value can be copied");
        const auto reread = orvane::base::parse_json(*raw);
        check(reread && *reread == *tree, "a value's raw text reads as the value");
    }

    if (tree) check_round_trip(*tree);
    if (ordered) check_round_trip(*ordered);
    if (tree) {
        // Written once, the text is a fixed point.
        const std::string once = orvane::base::write_json(*tree);
        check(orvane::base::write_json(*orvane::base::parse_json(once)) == once, "the writer's text is stable");
    }
    return 0;
}
