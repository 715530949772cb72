// Plugin registry entries and paired.json: readers never crash, and a paired file that reads writes
// back to a text that reads to the same map.
#include "fuzz_check.h"
#include "plugins/wire.h"

using orvane::fuzz::check;
namespace plugins = orvane::plugins;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = orvane::fuzz::as_text(data, size);
    (void)plugins::read_registry_entry(text);
    (void)plugins::read_audit_line(text);
    (void)plugins::read_error_wire(text);
    const auto paired = plugins::read_paired_file(text);
    if (paired) {
        const std::string written = plugins::write_paired_file(paired->plugins);
        const auto again = plugins::read_paired_file(written);
        check(again.has_value(), "a written paired file reads");
        check(again->plugins == paired->plugins, "a written paired file reads to the same map");
    }
    return 0;
}
