#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace ombrix::agent {
class KovaDeepLink;
}
namespace ombrix::app {
class BusySpinner;
class LiquidMetalButton;
} // namespace ombrix::app

namespace ombrix::account {
class BackendStore;
}

namespace ombrix::account::ui {

// The sign-in screen: one centred card on a dark background that signs in, or
// creates an account, with e-mail address and password, and shows the "Verify your
// email" panel while a new account waits for its confirmation. It changes the account
// only through BackendStore's sign-in, sign-up and sign-out and learns every outcome
// from the session status. A pending team invitation presets the address and account
// creation. The screen keeps its dark colours in either appearance; server messages
// are shown as plain text. Typed values live as long as the widget, until
// resetTypedValues().
//
// Identifiers (objectName): "signin.email", "signin.password" (both secure fields),
// "signin.submit".
class SignInView final : public QWidget {
    Q_OBJECT
public:
    enum class Mode { signIn, signUp };
    static QString rawValue(Mode mode); // "Sign In", "Create Account"
    static std::optional<Mode> modeFromRawValue(const QString &raw);

    explicit SignInView(BackendStore &backend, QWidget *parent = nullptr);
    SignInView(BackendStore &backend, agent::KovaDeepLink &deepLink, QWidget *parent = nullptr);
    ~SignInView() override;

    Mode mode() const { return m_mode; }
    QString email() const;
    QString password() const;
    QString confirmPassword() const;
    const std::optional<QString> &localError() const { return m_localError; }

    bool passwordsMatch() const;
    bool canSubmit() const;
    std::optional<QString> displayedError() const;

    // The address without horizontal white space (space separators and tabs) at
    // either end; line breaks stay.
    static QString trimmedEmail(const QString &text);
    // User-perceived characters (an emoji is one).
    static qsizetype characterCount(const QString &text);
    static bool canSubmit(
        Mode mode, const QString &email, const QString &password, const QString &confirmPassword, bool signingIn);

    void submit();
    void toggleMode();
    void returnToSignIn();
    void applyPendingInvitation();
    // Back to the initial values (the gate left the sign-in states).
    void resetTypedValues();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *buildForm();
    QWidget *buildVerification();
    void refresh();

    BackendStore &m_backend;
    agent::KovaDeepLink &m_deepLink;
    Mode m_mode = Mode::signIn;
    std::optional<QString> m_localError;

    QWidget *m_card = nullptr;
    QWidget *m_form = nullptr;
    QWidget *m_verification = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QLineEdit *m_email = nullptr;
    QLineEdit *m_password = nullptr;
    QWidget *m_confirmField = nullptr;
    QLineEdit *m_confirm = nullptr;
    QWidget *m_mismatchHint = nullptr;
    QLabel *m_error = nullptr;
    app::LiquidMetalButton *m_submit = nullptr;
    app::BusySpinner *m_spinner = nullptr;
    QLabel *m_prompt = nullptr;
    QPushButton *m_link = nullptr;
    QLabel *m_verificationMessage = nullptr;
};

} // namespace ombrix::account::ui
