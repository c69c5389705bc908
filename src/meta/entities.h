// HTML character references by name, for turning the databases' HTML summaries into
// plain text.
#pragma once

#include <optional>
#include <string_view>

namespace vimbrel::meta {

// The text of a named reference: "amp;" -> "&"; a few old names also stand without the
// ";" ("amp" -> "&"). Nothing for a name that is not one.
std::optional<std::string_view> entity(std::string_view name);

// The longest name of the table (";" included).
inline constexpr std::size_t maxEntityName = 32;

}  // namespace vimbrel::meta
