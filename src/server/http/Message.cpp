/*
 * Holds the small text rules that HTTP messages need: method names, header fields, reason phrases
 * and percent escapes. Header lookup and removal both go through equalsIgnoringCase, so they agree
 * on which names are the same. The two public decoders share percentDecode and differ only in how
 * they treat "+".
 */
#include "server/http/Message.h"

#include <boost/beast/http/status.hpp>

#include <algorithm>
#include <array>
#include <utility>

namespace ombrix::server::http {

namespace {

// Method::Other has no entry, so both lookups fall back to it. Names match by exact case: "get" is
// Other.
constexpr std::array<std::pair<Method, std::string_view>, 7> kMethods { {
    { Method::Get, "GET" },
    { Method::Head, "HEAD" },
    { Method::Post, "POST" },
    { Method::Put, "PUT" },
    { Method::Patch, "PATCH" },
    { Method::Delete, "DELETE" },
    { Method::Options, "OPTIONS" },
} };

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes once, left to right: %41 gives 4 * 16 + 1 = 65, "A", while %2541 gives the text %41. An
// escape cut short, such as "%4" at the end, is refused. The NUL check comes last so that it
// catches raw and escaped ones alike. A decoded %2F is a plain slash, so a path has to be split
// before its segments are decoded.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size())
                return std::nullopt;
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    if (out.find('\0') != std::string::npos)
        return std::nullopt;
    return out;
}

} // namespace

std::string_view methodName(Method method)
{
    for (const auto &[m, name] : kMethods) {
        if (m == method)
            return name;
    }
    return "OTHER";
}

Method methodFromName(std::string_view name)
{
    for (const auto &[m, text] : kMethods) {
        if (text == name)
            return m;
    }
    return Method::Other;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // Sizes are compared first because std::equal reads as many characters of b as a has. Only
    // ASCII letters fold, whatever the locale.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// The view points into the stored field and is good only until the fields change.
std::optional<std::string_view> Headers::get(std::string_view name) const
{
    for (const Field &field : m_fields) {
        if (equalsIgnoringCase(field.name, name))
            return std::string_view(field.value);
    }
    return std::nullopt;
}

void Headers::set(std::string_view name, std::string_view value)
{
    // The new field goes to the end, not to the place of the one it replaces.
    remove(name);
    add(name, value);
}

void Headers::add(std::string_view name, std::string_view value)
{
    m_fields.push_back({ std::string(name), std::string(value) });
}

void Headers::remove(std::string_view name)
{
    std::erase_if(m_fields, [&](const Field &field) { return equalsIgnoringCase(field.name, name); });
}

std::string_view reasonPhrase(int status)
{
    if (status < 100 || status > 999)
        return "Unknown";
    const auto phrase = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
    // Beast answers a status it has no phrase for with a placeholder in angle brackets.
    if (phrase.empty() || phrase.front() == '<')
        return "Unknown";
    return std::string_view(phrase.data(), phrase.size());
}

std::optional<std::string> percentDecodeSegment(std::string_view segment)
{
    return percentDecode(segment, false);
}

std::optional<std::string> percentDecodeQueryComponent(std::string_view component)
{
    return percentDecode(component, true);
}

} // namespace ombrix::server::http
