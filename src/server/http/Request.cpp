/*
 * Answers a handler's questions about a parsed request and hands out its body. Name lookups scan
 * in order and stop at the first that fits; the view parameter() returns points into the request,
 * so it lasts only while that is unchanged. Body reads go to bodySource when it is set and
 * otherwise walk through `body`, with bufferedBodyRead as the position.
 */
#include "server/http/Request.h"

#include <algorithm>
#include <cstring>

namespace ombrix::server::http {

QString qs(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::string_view Request::parameter(std::string_view name) const
{
    for (const auto &[key, value] : parameters) {
        if (key == name)
            return value;
    }
    return {};
}

QString Request::parameterText(std::string_view name) const
{
    return qs(parameter(name));
}

std::optional<std::string> Request::queryValue(std::string_view key) const
{
    std::string_view rest = query;
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view item = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        const std::size_t equals = item.find('=');
        // Without "=" the whole item is the name. An item whose name cannot be decoded is passed
        // over, while a badly encoded value ends the search below.
        const auto name = percentDecodeQueryComponent(item.substr(0, equals));
        if (!name || *name != key)
            continue;
        // A bare "flag" is present with an empty value, unlike an absent key.
        if (equals == std::string_view::npos)
            return std::string();
        return percentDecodeQueryComponent(item.substr(equals + 1));
    }
    return std::nullopt;
}

std::optional<std::string_view> Request::bearerToken() const
{
    const auto value = headers.get("Authorization");
    if (!value || value->size() < 7 || !equalsIgnoringCase(value->substr(0, 7), "Bearer "))
        return std::nullopt;
    std::string_view token = value->substr(7);
    while (!token.empty() && token.front() == ' ')
        token.remove_prefix(1);
    while (!token.empty() && token.back() == ' ')
        token.remove_suffix(1);
    if (token.empty() || token.size() > 8191)
        return std::nullopt;
    // Refuses spaces inside the token too, and bytes above 0x7e whether char is signed or not.
    if (!std::all_of(token.begin(), token.end(), [](char c) { return c >= 0x21 && c <= 0x7e; }))
        return std::nullopt;
    return token;
}

asio::awaitable<std::size_t> Request::readBody(std::span<char> into)
{
    if (bodySource)
        co_return co_await bodySource->readSome(into);
    // The position grows by at most what is left, so the subtraction cannot wrap; at the end n is
    // 0.
    const std::size_t n = std::min(into.size(), body.size() - bufferedBodyRead);
    std::memcpy(into.data(), body.data() + bufferedBodyRead, n);
    bufferedBodyRead += n;
    co_return n;
}

asio::awaitable<std::size_t> BodySource::spliceSome(int, std::size_t)
{
    co_return 0;
}

bool Request::bodyFinished() const
{
    return bodySource ? bodySource->finished() : bufferedBodyRead >= body.size();
}

} // namespace ombrix::server::http
