#pragma once

#include <QVBoxLayout>
#include <QWidget>

namespace ombrix::account {
class BackendStore;
}

namespace ombrix::account::ui {

// The sign-in gate around the main window's content: a progress indicator, the
// sign-in screen or the content, by the account state. Until accounts are wired in,
// it always shows the content.
class AuthGate final : public QWidget {
    Q_OBJECT
public:
    AuthGate(BackendStore &backend, QWidget *content, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_backend(backend)
    {
        setObjectName(QStringLiteral("authGate"));
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        content->setParent(this);
        layout->addWidget(content);
    }

    BackendStore &backend() const { return m_backend; }

private:
    BackendStore &m_backend;
};

} // namespace ombrix::account::ui
