#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::base::dotenv {

// Reads dotenv text ("KEY=value" lines, "#" comments, an optional "export " prefix, single- or
// double-quoted values, "$NAME" and "${NAME}" references) and hands each pair to `apply` in file
// order. `lookup` resolves references; it sees what earlier pairs applied. Stops at the first line
// that does not parse (or is not valid UTF-8); returns false then, pairs before it stay applied.
bool parse(std::string_view text, const std::function<std::optional<std::string>(std::string_view)>& lookup,
           const std::function<void(const std::string&, const std::string&)>& apply);

// Loads one file into the process environment, never overwriting a variable that is set.
// A missing or unreadable file is skipped; returns whether the file was found.
bool load_file(const std::filesystem::path& path);

// The names that load_file set in this process, in the order it set them. Process-wide, as the
// environment is: the child-process runner leaves them out of a child's environment unless its
// caller names them. Any thread.
std::vector<std::string> loaded_names();

// The first file named `relative` found in `start` or one of its parents.
std::optional<std::filesystem::path> find_upwards(const std::filesystem::path& start,
                                                  const std::filesystem::path& relative);

}  // namespace orvane::base::dotenv
