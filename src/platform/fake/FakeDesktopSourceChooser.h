#pragma once

#include "platform/DesktopSourceChooser.h"

#include <QList>

#include <optional>
#include <variant>

namespace ombrix::platform {

// The desktop's dialog for tests: offers what the test says and answers each choose()
// with the next scripted answer (a choice, or an error), recording what was asked.
class FakeDesktopSourceChooser final : public DesktopSourceChooser {
public:
    struct Call {
        DesktopSourceKind kind;
        QString restoreToken;
    };

    DesktopChooserOffer offered;
    QList<std::variant<DesktopChoice, DesktopChooserError>> answers;
    QList<Call> calls;
    int releases = 0;
    std::optional<DesktopChoice> listed;

    QCoro::Task<DesktopChooserOffer> offer() override
    {
        DesktopChooserOffer copy = offered;
        co_return copy;
    }
    QCoro::Task<DesktopChoice> choose(DesktopSourceKind kind, QString restoreToken) override
    {
        calls.append({ kind, restoreToken });
        listed.reset();
        if (answers.isEmpty())
            throw DesktopChooserError(DesktopChooserError::Kind::Cancelled, QStringLiteral("Nothing was shared."));
        auto answer = answers.takeFirst();
        if (auto *error = std::get_if<DesktopChooserError>(&answer))
            throw *error;
        listed = std::get<DesktopChoice>(answer);
        // A copy: co_return moves from what it is given.
        DesktopChoice chosen = *listed;
        co_return chosen;
    }
    std::optional<DesktopChoice> current() const override { return listed; }
    void releaseUnused() override
    {
        ++releases;
        listed.reset();
    }
};

} // namespace ombrix::platform
