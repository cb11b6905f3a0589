/*
 * Writes upload grants out as a URL or a token and checks what comes back. Both forms take their
 * signature from mac(), which signs the text signedText() builds; check() rebuilds that text from
 * the grant it is given, so it needs no record of the grants handed out. fromToken() only parses:
 * its grant proves nothing until check() has accepted it with the signature returned beside it.
 */
#include "server/storage/UploadSignature.h"

#include "server/crypto/Crypto.h"
#include "server/storage/HeaderText.h"

#include <QUrl>

namespace ombrix::server::storage {

namespace {

const QByteArray kPurpose = QByteArrayLiteral("storage-upload");

QByteArray signedText(const UploadGrant &grant)
{
    // The newlines keep the numbers apart: run together, a bound of 12 with expiry 3 would sign
    // the same text as a bound of 1 with expiry 23. Changing the order or the separators
    // invalidates the targets already handed out.
    return QByteArray::fromStdString(grant.key + "\n" + grant.contentType + "\n" + std::to_string(grant.maxBytes) + "\n"
        + std::to_string(grant.expiresAt));
}

} // namespace

UploadSigner::UploadSigner(crypto::SecretKey key)
    : m_key(std::move(key))
{
}

std::string UploadSigner::mac(const UploadGrant &grant) const
{
    return crypto::base64Url(m_key.sign(kPurpose, signedText(grant))).toStdString();
}

std::string UploadSigner::token(const UploadGrant &grant) const
{
    return std::to_string(grant.expiresAt) + "." + std::to_string(grant.maxBytes) + "." + mac(grant);
}

std::string UploadSigner::signedPath(const UploadGrant &grant) const
{
    // The type is percent-encoded for the query ("image/svg+xml" becomes "image%2Fsvg%2Bxml"),
    // while the signature covers its plain form, so it must be decoded before check().
    return std::string(kUploadPathPrefix) + grant.key + "?expires=" + std::to_string(grant.expiresAt)
        + "&max=" + std::to_string(grant.maxBytes) + "&type="
        + QUrl::toPercentEncoding(QString::fromStdString(grant.contentType)).toStdString() + "&signature=" + mac(grant);
}

GrantCheck UploadSigner::check(const UploadGrant &grant, std::string_view mac, std::int64_t now) const
{
    bool ok = false;
    const QString text = QString::fromLatin1(mac.data(), qsizetype(mac.size()));
    const QByteArray given = crypto::fromBase64Url(text, &ok);
    // The signature as the service writes it: the unused low bits of its last character
    // are never another spelling of the same bytes.
    if (!ok || crypto::base64Url(given) != text || !m_key.verify(kPurpose, signedText(grant), given))
        return GrantCheck::Forged;
    // Tested after the signature, so Expired is only told of a grant the key really signed. The
    // second of expiry itself still passes.
    if (now > grant.expiresAt)
        return GrantCheck::Expired;
    return GrantCheck::Valid;
}

std::optional<std::pair<UploadGrant, std::string>> UploadSigner::fromToken(
    std::string_view token, std::string key, std::string contentType)
{
    const std::size_t first = token.find('.');
    const std::size_t second = first == token.npos ? token.npos : token.find('.', first + 1);
    if (second == token.npos)
        return std::nullopt;
    const std::string_view expiresText = token.substr(0, first);
    const std::string_view boundText = token.substr(first + 1, second - first - 1);
    const auto expires = parseDecimal<std::int64_t>(expiresText);
    const auto bound = parseDecimal<std::uint64_t>(boundText);
    // Only the numbers as the service writes them: a token is the service's own text,
    // never another spelling of it ("0190…" for "190…").
    if (!expires || !bound || std::to_string(*expires) != expiresText || std::to_string(*bound) != boundText)
        return std::nullopt;
    UploadGrant grant { std::move(key), std::move(contentType), *bound, *expires };
    return std::make_pair(std::move(grant), std::string(token.substr(second + 1)));
}

} // namespace ombrix::server::storage
