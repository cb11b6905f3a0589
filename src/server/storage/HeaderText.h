#pragma once

#include <charconv>
#include <optional>
#include <string_view>

// Small readers of header and query values.
namespace ombrix::server::storage {

// The text without spaces and tabs at either end.
inline std::string_view trimSpaces(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// A whole decimal number (digits only, and a "-" for signed types); nothing otherwise.
template <typename Number> std::optional<Number> parseDecimal(std::string_view text)
{
    Number value {};
    if (text.empty() || text.size() > 20)
        return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace ombrix::server::storage
