#pragma once

#include <QString>

#include <map>
#include <string>
#include <string_view>

namespace ombrix::server::pages {

// The fields of an application/x-www-form-urlencoded body, percent-decoded; the first
// of each name holds, and a field whose name or value does not decode is left out.
std::map<std::string, std::string> formFields(std::string_view body);

// A text a visitor typed, as it is kept: control characters other than line breaks and
// tabs go, spaces at either end go, at most `limit` UTF-16 units of whole characters
// stay.
QString cleanText(QString text, qsizetype limit);

} // namespace ombrix::server::pages
