#pragma once

#include <QString>
#include <QtGlobal>

#include <exception>
#include <string>

namespace ombrix {

// Base of every typed failure in Ombrix. One subclass per domain (ExportError,
// RemoteAPIError, ...) adds a `kind` enumeration; userMessage() is the sentence a
// toast or an alert shows, what() the same text for logs and std::exception users.
// Messages never carry secrets.
class Error : public std::exception {
public:
    explicit Error(QString message = {})
        : m_message(std::move(message))
        , m_utf8(m_message.toStdString())
    {
    }
    ~Error() override = default;

    virtual QString userMessage() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.c_str(); }

    // The error-object view that diagnostics and product analytics read: a domain
    // naming the family of errors (empty: readers use the error's type name) and an
    // integer code within it. An error caused by another carries that one the
    // standard way, thrown with std::throw_with_nested.
    virtual QString errorDomain() const { return {}; }
    virtual qint64 errorCode() const { return 0; }

protected:
    void setMessage(QString message)
    {
        m_message = std::move(message);
        m_utf8 = m_message.toStdString();
    }

private:
    QString m_message;
    std::string m_utf8;
};

// A domain error with a kind. `Kind` is the domain's enum class.
template <typename Kind> class KindedError : public Error {
public:
    KindedError(Kind kind, QString message)
        : Error(std::move(message))
        , m_kind(kind)
    {
    }
    Kind kind() const { return m_kind; }
    qint64 errorCode() const override { return static_cast<qint64>(m_kind); }

private:
    Kind m_kind;
};

} // namespace ombrix
