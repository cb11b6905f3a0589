#pragma once

#include <QStackedWidget>

namespace ombrix::agent {
class KovaDeepLink;
}
namespace ombrix::account {
class AuthStore;
class BackendStore;
} // namespace ombrix::account

namespace ombrix::account::ui {

class SignInView;

// The sign-in gate around the main window's content: a spinner until the stored
// session is settled, the sign-in screen while nobody is signed in, the content once
// a user is. While the deep-link state lets automated work go ahead without an
// account (an agent recording, a shared-project edit, the permission set-up), it
// shows the content whatever the session. Its three pages are built once and never
// rebuilt; leaving the sign-in screen forgets what was typed there.
class AuthGate final : public QStackedWidget {
    Q_OBJECT
public:
    enum class Page { loading, signIn, content };

    AuthGate(BackendStore &backend, QWidget *content, QWidget *parent = nullptr);
    AuthGate(BackendStore &backend, agent::KovaDeepLink &deepLink, QWidget *content, QWidget *parent = nullptr);

    BackendStore &backend() const { return m_backend; }
    Page page() const { return m_page; }
    SignInView *signInView() const { return m_signIn; }
    QWidget *loadingView() const { return m_loading; }
    QWidget *content() const { return m_content; }

    // The page for a session state and the bypass flags.
    static Page decide(const AuthStore &auth, const agent::KovaDeepLink &deepLink);

private:
    void update();

    BackendStore &m_backend;
    agent::KovaDeepLink &m_deepLink;
    QWidget *m_loading = nullptr;
    SignInView *m_signIn = nullptr;
    QWidget *m_content = nullptr;
    Page m_page = Page::loading;
};

} // namespace ombrix::account::ui
