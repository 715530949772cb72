#pragma once
#include <string>
#include <utility>
#include <vector>

#include "quarn/builders.h"
#include "quarn/mark.h"
#include "quarn/record.h"

namespace quarn {

// The 29 structured-data types that never decide a record's type on their own.
bool is_ambient_type(std::string_view type_name);

// Exactly one record for any page: structured data first, then OpenGraph, then article markup, then a
// plain web page. Pure; runs on the caller's thread (the blocking pool) and shares nothing.
QuarnRecord derive_record(const QuarnPage&, MarkBy);

QuarnRecord finish_record(const QuarnPage&, const ParsedPage&, const OgMeta&, QuarnCandidate, MarkMethod,
                          const std::vector<std::string>& signals, MarkBy);

// The texts that do not begin with "#", then those that do, each in input order.
std::pair<std::vector<std::string>, std::vector<std::string>> split_hash_parts(const std::vector<std::string>& parts);

}  // namespace quarn
