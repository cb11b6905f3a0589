#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::server::http {

enum class Method { Get, Head, Post, Put, Patch, Delete, Options, Other };

// "GET", "POST", …; "OTHER" for a method the service does not know.
std::string_view methodName(Method method);
Method methodFromName(std::string_view name);

bool equalsIgnoringCase(std::string_view a, std::string_view b);

// Header fields in the order given; names compare case-insensitively.
class Headers {
public:
    struct Field {
        std::string name;
        std::string value;
    };

    // The first value of `name`.
    std::optional<std::string_view> get(std::string_view name) const;
    bool has(std::string_view name) const { return get(name).has_value(); }
    // Replaces every field of that name with one.
    void set(std::string_view name, std::string_view value);
    void add(std::string_view name, std::string_view value);
    void remove(std::string_view name);
    const std::vector<Field> &fields() const { return m_fields; }

private:
    std::vector<Field> m_fields;
};

// The reason phrase of a status ("Not Found"); "Unknown" for one without.
std::string_view reasonPhrase(int status);

// Decodes %XX escapes of one URL path segment; "+" stays itself. Nothing when an
// escape is malformed or the result holds a NUL byte.
std::optional<std::string> percentDecodeSegment(std::string_view segment);
// Decodes a query component (form style: "+" is a space).
std::optional<std::string> percentDecodeQueryComponent(std::string_view component);

} // namespace ombrix::server::http
