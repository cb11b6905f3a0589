/*
 * Looks one key up in an upload's metadata header by walking its comma-separated pairs from the
 * left, so the first pair with the wanted key decides the result even when its value fails to
 * decode.
 */
#include "server/storage/UploadMetadata.h"

#include <QByteArray>

namespace ombrix::server::storage {

std::optional<std::string> metadataValue(std::string_view metadata, std::string_view wanted)
{
    while (!metadata.empty()) {
        const std::size_t comma = metadata.find(',');
        std::string_view pair = metadata.substr(0, comma);
        // Spaces may follow a comma: in "a YQ==, b Yg==" the second pair starts as " b Yg==", and
        // its key would read as empty without this.
        while (!pair.empty() && pair.front() == ' ')
            pair.remove_prefix(1);
        const std::size_t space = pair.find(' ');
        if (pair.substr(0, space) == wanted) {
            if (space == std::string_view::npos)
                return std::string();
            const auto decoded = QByteArray::fromBase64Encoding(
                QByteArray(pair.data() + space + 1, qsizetype(pair.size() - space - 1)),
                QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded)
                return std::nullopt;
            return decoded.decoded.toStdString();
        }
        if (comma == std::string_view::npos)
            break;
        metadata.remove_prefix(comma + 1);
    }
    return std::nullopt;
}

} // namespace ombrix::server::storage
