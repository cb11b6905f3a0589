/*
 * Decodes a posted form body into name and value pairs and tidies typed text before it is kept.
 * The two functions share no state; a caller picks a field from the first and passes it to the
 * second.
 */
#include "server/pages/FormFields.h"

#include "server/http/Message.h"

#include <optional>

namespace ombrix::server::pages {

std::map<std::string, std::string> formFields(std::string_view body)
{
    std::map<std::string, std::string> fields;
    std::string_view rest = body;
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view item = rest.substr(0, amp);
        // Without a further '&' the rest must become empty here, since npos + 1 wraps to 0 and
        // would read the same item forever.
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        const std::size_t equals = item.find('=');
        const auto name = http::percentDecodeQueryComponent(item.substr(0, equals));
        const auto value = equals == std::string_view::npos
            ? std::optional<std::string>(std::string())
            : http::percentDecodeQueryComponent(item.substr(equals + 1));
        if (name && value && !fields.contains(*name))
            fields.emplace(*name, *value);
    }
    return fields;
}

QString cleanText(QString text, qsizetype limit)
{
    text.remove(QChar(u'\r'));
    QString out;
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control && c != u'\n' && c != u'\t')
            continue;
        out += c;
    }
    // Outer spaces go before the cut, so they use up none of the limit.
    out = out.trimmed();
    // Whole characters only: the two halves of a character beyond the first plane stay
    // together or go together.
    if (out.size() > limit && limit > 0 && out.at(limit - 1).isHighSurrogate())
        --limit;
    return out.left(limit);
}

} // namespace ombrix::server::pages
