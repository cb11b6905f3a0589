/*
 * Checks the sign-in screen and the gate that chooses between loading, sign-in and content. Most
 * tests set the AuthStore status by hand and read the widgets, which brings the screen into a
 * state without a network exchange. Where the exchange itself matters, the fake peer's recorded
 * requests are checked as well. Invitations and bypass links go through the router, whose pending
 * requests change the form's mode or let the gate show content without a session. What the user
 * typed must survive changes among the sign-in states but be gone after leaving the screen.
 */
#include "account/ui/AuthGate.h"
#include "account/ui/SignInView.h"
#include "AccountTestSupport.h"
#include "services/ui/LiquidMetal.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace ombrix;
using namespace ombrix::account;
using namespace ombrix::account::ui;
using test::Stack;
using Kind = AuthStore::Status::Kind;
using Mode = SignInView::Mode;

namespace {

const QString kEmail = QStringLiteral("ada@example.com");

// The base Stack is built first, so the backend and router exist when the view is made, and the
// view is destroyed before them.
struct Screen : Stack {
    std::unique_ptr<SignInView> view;
    Screen()
    {
        view = std::make_unique<SignInView>(*backend, router);
        view->resize(720, 640);
    }
    QLineEdit *email() const { return view->findChild<QLineEdit *>(QStringLiteral("signin.email")); }
    // Both password fields carry the same object name and are told apart by their order: the
    // password comes first, the confirmation second. Swapping their creation in the view would
    // swap them here. For a missing field, value() gives a null pointer.
    QList<QLineEdit *> passwords() const { return view->findChildren<QLineEdit *>(QStringLiteral("signin.password")); }
    QLineEdit *password() const { return passwords().value(0); }
    QLineEdit *confirm() const { return passwords().value(1); }
    QPushButton *submit() const { return view->findChild<QPushButton *>(QStringLiteral("signin.submit")); }
    QString text(const char *name) const { return view->findChild<QLabel *>(QLatin1String(name))->text(); }
    // isVisible() is also false while a parent is hidden, so this tells nothing until the view
    // itself has been shown.
    bool shown(const char *name) const { return view->findChild<QWidget *>(QLatin1String(name))->isVisible(); }
    // Without a third argument the confirmation field keeps what it holds; it is not cleared.
    void fill(const QString &address, const QString &secret, std::optional<QString> again = std::nullopt)
    {
        email()->setText(address);
        password()->setText(secret);
        if (again)
            confirm()->setText(*again);
    }
    void invite(std::optional<QString> address)
    {
        // The counter gives each invitation its own token, tk1, tk2 and so on, so a second one is
        // not a repeat of the first.
        QString url = QStringLiteral("ombrix://invite?token=tk%1").arg(++invitations);
        if (address)
            url += QStringLiteral("&email=") + QString::fromUtf8(QUrl::toPercentEncoding(*address));
        open(url, agent::RequestOrigin::outside());
    }
    int invitations = 0;
};

} // namespace

TEST(UiSignInView, SubmitNeedsAnAddressSixCharactersAndMatchingPasswords)
{
    struct Case {
        const char *name;
        Mode mode;
        QString email, password, confirm;
        bool signingIn;
        bool expected;
    };
    const QString six = QStringLiteral("secret");
    // Six characters as a reader sees them, but 21 UTF-16 units, because skin tone, family and
    // flag are joined from several code points. The last one is a single unit, so cutting one unit
    // off leaves exactly five whole emoji. Put another emoji last and that cut may split it.
    const QString sixEmoji = QStringLiteral("👍🏽👨‍👩‍👧🇫🇷😀🎉✨");
    // The length rule applies to characters, not units, and the address only has to be non-empty
    // after trimming. Tabs, no-break spaces and wide spaces are trimmed but a line break is not,
    // so "\n" alone passes as an address. Sign-up also needs an equal confirmation, compared with
    // its case.
    const QList<Case> cases {
        { "valid", Mode::signIn, kEmail, six, {}, false, true },
        { "only spaces", Mode::signIn, QStringLiteral("   "), six, {}, false, false },
        { "only tabs and no-break spaces", Mode::signIn, QStringLiteral("\t\u00a0\u2003"), six, {}, false, false },
        { "a line break is not trimmed", Mode::signIn, QStringLiteral("\n"), six, {}, false, true },
        { "spaces around the address", Mode::signIn, QStringLiteral("  ") + kEmail + QStringLiteral("\t"), six, {},
            false, true },
        { "five characters", Mode::signIn, kEmail, QStringLiteral("12345"), {}, false, false },
        { "six emoji", Mode::signIn, kEmail, sixEmoji, {}, false, true },
        { "five emoji", Mode::signIn, kEmail, sixEmoji.left(sixEmoji.size() - 1), {}, false, false },
        { "signing in", Mode::signIn, kEmail, six, {}, true, false },
        { "sign-up, no confirmation", Mode::signUp, kEmail, six, {}, false, false },
        { "sign-up, differing", Mode::signUp, kEmail, six, QStringLiteral("secreT"), false, false },
        { "sign-up, equal", Mode::signUp, kEmail, six, six, false, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SignInView::canSubmit(c.mode, c.email, c.password, c.confirm, c.signingIn), c.expected);
    }
    EXPECT_EQ(SignInView::characterCount(sixEmoji), 6);
    // Only the ends are trimmed; the space between a and b stays.
    EXPECT_EQ(SignInView::trimmedEmail(QStringLiteral(" \t a b \u00a0")), QStringLiteral("a b"));
    // The raw value must match exactly. "sign in" in lower case gives no mode at all instead of a
    // default.
    EXPECT_EQ(SignInView::modeFromRawValue(QStringLiteral("Create Account")), Mode::signUp);
    EXPECT_EQ(SignInView::modeFromRawValue(QStringLiteral("sign in")), std::nullopt);
}

TEST(UiSignInView, TheFormFollowsModeHintAndErrors)
{
    Screen s;
    s.auth().setStatus(AuthStore::Status::signedOut());
    s.view->show();
    EXPECT_EQ(s.text("signin.title"), QStringLiteral("Welcome back"));
    EXPECT_EQ(s.text("signin.subtitle"), QStringLiteral("Sign in to access your recordings."));
    EXPECT_FALSE(s.confirm()->isVisible());
    EXPECT_FALSE(s.submit()->isEnabled());
    EXPECT_EQ(s.email()->accessibleName(), QStringLiteral("Email"));
    EXPECT_EQ(s.password()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(s.confirm()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(s.email()->inputMethodHints() & Qt::ImhNoPredictiveText);
    test::saveScreenshot(s.view.get(), QStringLiteral("signin-form"));

    s.view->toggleMode();
    EXPECT_EQ(s.text("signin.title"), QStringLiteral("Create your account"));
    EXPECT_EQ(s.submit()->text(), QStringLiteral("Sign Up"));
    // The confirmation is still empty here. That already blocks the button, but the mismatch hint
    // waits until something has been typed there.
    s.fill(kEmail, QStringLiteral("secret1"));
    EXPECT_FALSE(s.shown("signin.mismatch"));
    EXPECT_FALSE(s.submit()->isEnabled());
    s.confirm()->setText(QStringLiteral("secret2"));
    EXPECT_TRUE(s.shown("signin.mismatch"));
    EXPECT_FALSE(s.submit()->isEnabled());
    test::saveScreenshot(s.view.get(), QStringLiteral("signin-signup-hint"));
    s.confirm()->setText(QStringLiteral("secret1"));
    EXPECT_FALSE(s.shown("signin.mismatch"));
    EXPECT_TRUE(s.submit()->isEnabled());
    // The cast relies on the submit button being built as a LiquidMetalButton. Its shine is
    // expected once the form can be submitted.
    EXPECT_TRUE(static_cast<app::LiquidMetalButton *>(s.submit())->shine());

    // The store's message stays across a mode switch; the screen's own does not.
    s.auth().setStatus(AuthStore::Status::error(QStringLiteral("Sign-in failed (400): <b>bold</b>")));
    EXPECT_EQ(s.text("signin.error"), QStringLiteral("Sign-in failed (400): <b>bold</b>"));
    EXPECT_EQ(s.view->findChild<QLabel *>(QStringLiteral("signin.error"))->textFormat(), Qt::PlainText);
    test::saveScreenshot(s.view.get(), QStringLiteral("signin-error"));
    s.password()->setText(QStringLiteral("123"));
    // Calls submit() directly, past the disabled button, so that the screen's own check of the
    // input runs. Its message covers the store's error for the time being.
    s.view->submit();
    EXPECT_EQ(s.text("signin.error"), QStringLiteral("Enter an email and a password of 6+ characters."));
    // Going back to sign-in empties the confirmation but keeps the address and password. The
    // screen's own message goes, and the store's error appears again.
    s.view->toggleMode();
    EXPECT_EQ(s.view->mode(), Mode::signIn);
    EXPECT_TRUE(s.confirm()->text().isEmpty());
    EXPECT_EQ(s.email()->text(), kEmail);
    EXPECT_EQ(s.password()->text(), QStringLiteral("123"));
    EXPECT_EQ(s.text("signin.error"), QStringLiteral("Sign-in failed (400): <b>bold</b>"));
}

TEST(UiSignInView, ReturnSubmitsTheTrimmedAddressOnlyWhileEnabled)
{
    Screen s;
    s.peer.addUser(kEmail, QStringLiteral("secret1"));
    s.auth().setStatus(AuthStore::Status::signedOut());
    s.view->show();
    // The address is padded with spaces on both sides to show further down that trimming affects
    // what is sent and not what the field shows.
    s.fill(QStringLiteral(" ") + kEmail + QStringLiteral(" "), QStringLiteral("secret1"));

    // The input itself is valid, so only the signing-in status can stop the two key presses below.
    s.auth().setStatus(AuthStore::Status::signingIn());
    EXPECT_FALSE(s.submit()->isEnabled());
    test::saveScreenshot(s.view.get(), QStringLiteral("signin-busy"));
    QTest::keyClick(s.password(), Qt::Key_Return);
    QTest::keyClick(s.view.get(), Qt::Key_Enter);
    // Gives a wrongly started request the chance to go out before the count is taken. Without it a
    // count of 0 would prove little.
    QCoreApplication::processEvents();
    EXPECT_EQ(s.peer.http().requestCount(), 0);

    s.auth().setStatus(AuthStore::Status::signedOut());
    // The same key in the same field now works, which shows that the status had blocked it and not
    // the key handling.
    QTest::keyClick(s.password(), Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return s.auth().status().is(Kind::signedIn); }));
    const auto sent = s.peer.http().requests("POST", QStringLiteral("/auth/v1/token"));
    // Exactly one request may go out. A Return handled by both the field and the view would show
    // up here as two.
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].jsonObject().value(QStringLiteral("email")).toString(), kEmail);
    EXPECT_EQ(s.email()->text(), QStringLiteral(" ") + kEmail + QStringLiteral(" "));
}

// An invitation switches the form to sign-up and fills in the invited address, but only if the
// user has not typed one. It must work both when it was pending before the view appeared and when
// it arrives while the view is shown.
TEST(UiSignInView, APendingInvitationPresetsAddressAndAccountCreation)
{
    struct Case {
        const char *name;
        std::optional<QString> invited;
        QString typed;
        QString expectedEmail;
        bool beforeShowing;
    };
    const QString bo = QStringLiteral("bo@example.com");
    // A case without an invited address leaves the field as it was and still changes the mode.
    const QList<Case> cases {
        { "address fills an empty field", bo, {}, bo, true },
        { "a typed address stays", bo, kEmail, kEmail, true },
        { "no address only changes the mode", std::nullopt, {}, {}, true },
        { "arriving while shown", bo, {}, bo, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Screen s;
        s.auth().setStatus(AuthStore::Status::signedOut());
        s.email()->setText(c.typed);
        if (c.beforeShowing)
            s.invite(c.invited);
        s.view->show();
        if (!c.beforeShowing) {
            // Makes sure that the form starts in sign-in, so the change below comes from the
            // invitation and not from showing the view.
            EXPECT_EQ(s.view->mode(), Mode::signIn);
            s.invite(c.invited);
        }
        EXPECT_EQ(s.view->mode(), Mode::signUp);
        EXPECT_EQ(s.email()->text(), c.expectedEmail);
        EXPECT_EQ(s.text("signin.subtitle"), QStringLiteral("Create an account to join a shared workspace."));
    }
}

TEST(UiSignInView, TheVerificationPanelShowsTheStatusAddressAndLeadsBackToSignIn)
{
    Screen s;
    // Starts from a stored session, so that leaving the panel later has something to log out of,
    // which the peer sees as one logout request.
    s.storeSession(kEmail, 600);
    ombrix::waitFor(s.auth().bootstrap());
    s.invite(QStringLiteral("bo@example.com"));
    s.view->show();
    s.fill(QStringLiteral("typed@example.com"), QStringLiteral("secret1"), QStringLiteral("secret1"));
    // This address differs from both the invited and the typed one, so the message can only have
    // taken it from the status.
    s.auth().setStatus(AuthStore::Status::awaitingEmailConfirmation(QStringLiteral("new@example.com")));
    EXPECT_FALSE(s.shown("signin.form"));
    EXPECT_TRUE(s.shown("signin.verification"));
    EXPECT_EQ(s.text("signin.verificationMessage"),
        QStringLiteral("We sent a confirmation link to new@example.com. Check your inbox and spam folder, click the "
                       "link, then come back and sign in."));
    test::saveScreenshot(s.view.get(), QStringLiteral("signin-verification"));

    // The button signs the user out. That takes a request, so the test waits for the status before
    // it looks at the form.
    QTest::mouseClick(s.view->findChild<QPushButton *>(QStringLiteral("signin.returnToSignIn")), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return s.auth().status().is(Kind::signedOut); }));
    EXPECT_EQ(s.peer.http().requestCount("POST", QStringLiteral("/auth/v1/logout")), 1);
    EXPECT_TRUE(s.shown("signin.form"));
    // The invitation is still pending, yet the form must open in sign-in mode, as the user has
    // just been told to come back and sign in. The address is kept and both passwords are cleared.
    EXPECT_EQ(s.view->mode(), Mode::signIn);
    EXPECT_EQ(s.email()->text(), QStringLiteral("typed@example.com"));
    EXPECT_TRUE(s.password()->text().isEmpty());
    EXPECT_TRUE(s.confirm()->text().isEmpty());
    // Going back must not use up the invitation, or the user would sign in without joining. The
    // subtitle still mentions the workspace.
    EXPECT_TRUE(s.router.pendingTeamInvitation());
    EXPECT_EQ(s.text("signin.subtitle"), QStringLiteral("Sign in to join a shared workspace."));
}

TEST(UiAuthGate, ShowsLoadingSignInOrContentByStatusAndBypassFlags)
{
    using Page = AuthGate::Page;
    using Status = AuthStore::Status;
    // Without a bypass the status alone decides the page. Signing in, errors and the wait for
    // confirmation all stay on the sign-in page.
    const QList<std::pair<Status, Page>> statuses {
        { Status::unknown(), Page::loading },
        { Status::signedOut(), Page::signIn },
        { Status::signingIn(), Page::signIn },
        { Status::error(QStringLiteral("x")), Page::signIn },
        { Status::awaitingEmailConfirmation(kEmail), Page::signIn },
        { Status::signedIn({ QStringLiteral("u1"), kEmail, {}, {}, {} }), Page::content },
    };
    // Each of these links leaves a pending request in the router that opens the content page
    // whatever the status is.
    const QList<std::pair<const char *, QString>> bypasses {
        { "none", {} },
        { "agent recording", QStringLiteral("ombrix://agent-record?duration=3") },
        { "share editing", QStringLiteral("ombrix://record?append=share-1") },
        { "permission set-up", QStringLiteral("ombrix://permissions") },
    };
    // Every bypass is tried with every status, 4 by 6, because a bypass must win even while the
    // session is unknown or in error.
    for (const auto &[name, url] : bypasses) {
        for (const auto &[status, page] : statuses) {
            SCOPED_TRACE(std::string(name) + " / " + std::to_string(int(status.kind)));
            // A new stack for each pair keeps a pending request or status from leaking into the
            // next.
            Stack s;
            auto *content = new QWidget;
            AuthGate gate(*s.backend, s.router, content);
            if (!url.isEmpty())
                s.open(url, agent::RequestOrigin::tool(s.home.path()));
            s.auth().setStatus(status);
            const Page expected = url.isEmpty() ? page : Page::content;
            EXPECT_EQ(gate.page(), expected);
            // The page's enum value doubles as the index of its widget, so the enum and the order
            // in which the gate adds its widgets must change together.
            EXPECT_EQ(gate.currentIndex(), int(expected));
            // Clearing the flags hands the decision back to the session.
            s.router.clearPendingRequests();
            EXPECT_EQ(gate.page(), page);
        }
    }
}

TEST(UiAuthGate, LeavingTheSignInScreenForgetsWhatWasTyped)
{
    Stack s;
    auto *content = new QWidget;
    AuthGate gate(*s.backend, s.router, content);
    gate.resize(720, 640);
    gate.show();
    // No status has been set yet, so this picture shows the gate's loading page.
    test::saveScreenshot(&gate, QStringLiteral("signin-loading"));
    s.auth().setStatus(AuthStore::Status::signedOut());
    SignInView *view = gate.signInView();
    view->findChild<QLineEdit *>(QStringLiteral("signin.email"))->setText(kEmail);
    // Moves the form to sign-up, so that finding it in sign-in mode at the end proves a reset.
    view->toggleMode();
    s.auth().setStatus(AuthStore::Status::error(QStringLiteral("nope")));
    EXPECT_EQ(view->email(), kEmail); // kept among the sign-in states
    s.auth().setStatus(AuthStore::Status::signedIn({ QStringLiteral("u1"), kEmail, {}, {}, {} }));
    EXPECT_EQ(gate.currentWidget(), content);
    s.auth().setStatus(AuthStore::Status::signedOut());
    // It is the same view object as before, so the empty address comes from clearing the form and
    // not from building a new one.
    EXPECT_EQ(gate.currentWidget(), view);
    EXPECT_TRUE(view->email().isEmpty());
    EXPECT_EQ(view->mode(), Mode::signIn);
}
