#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quarn/json_ld.h"
#include "quarn/record.h"

namespace quarn {

// The page's number texts: sign, digits with one optional point, optional exponent, or inf, infinity
// and nan in any case. Nothing else may stand in the text.
std::optional<double> parse_number_text(std::string_view);

// A JSON number, or a numeric text; a text with a decimal comma ("19,99", "1.299,00") reads the comma as
// the decimal point, other commas are thousands separators ("1,299.00").
std::optional<double> number_of(JsonValue);
std::optional<std::uint64_t> count_of(JsonValue);
std::optional<QuarnPrice> price_of(const nlohmann::json& offer);
std::optional<bool> availability_of(JsonValue);
std::optional<QuarnPerson> person_of(JsonValue, bool read_handle);
// "name:" and a lower-case slug of the letters and digits; "name:unknown" when none.
std::string name_slug_id(std::string_view display_name);

// The amount text of a price meta element, by the same comma rule as number_of.
std::optional<double> parse_amount_text(std::string_view);

}  // namespace quarn
