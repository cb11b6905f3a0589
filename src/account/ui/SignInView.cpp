/*
 * Builds the card's widgets once in the constructor and afterwards derives what they show in one
 * place, refresh(), from the mode, the local error, the session status and the pending invitation.
 * Typing, switching mode, status changes and invitation changes all end there, so a handler alters
 * the state first and then lets refresh() bring the widgets in line. submit() checks the typed
 * values itself and only then starts a detached backend call, whose outcome comes back through
 * statusChanged. Since wrapped texts and hidden fields change the height the card needs, refresh()
 * ends by re-fitting the card.
 */
#include "account/ui/SignInView.h"

#include "account/AccountLog.h"
#include "account/BackendStore.h"
#include "agent/KovaDeepLink.h"
#include "foundation/Detached.h"
#include "services/KovaTheme.h"
#include "services/ui/BusySpinner.h"
#include "services/ui/LiquidMetal.h"
#include "services/ui/SymbolImage.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QShowEvent>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

namespace ombrix::account::ui {

namespace {

using Kind = AuthStore::Status::Kind;

// The screen's own colours; they stay dark in the light appearance too.
QColor screenBackground()
{
    return QColor::fromRgbF(0.06f, 0.06f, 0.07f);
}
// (0.10, 0.10, 0.11) at 95 % over the screen's background, drawn opaque: the card
// always lies on that background, and an opaque card keeps the shadow effect from
// showing its children's rectangles through it.
QColor cardBackground()
{
    // The blend per channel: 0.10 * 0.95 + 0.06 * 0.05 = 0.098 for red and green, 0.11 * 0.95 +
    // 0.07 * 0.05 = 0.108 for blue. It has to be worked out again if screenBackground() changes.
    return QColor::fromRgbF(0.098f, 0.098f, 0.108f);
}
QColor accent()
{
    // Resolved for the dark appearance explicitly, so the accent does not follow a switch to light
    // while the rest of the screen stays dark.
    return app::KovaTheme::resolve(app::KovaTheme::Color::blue, app::Appearance::Dark);
}
QColor white(double opacity)
{
    return QColor::fromRgbF(1, 1, 1, float(opacity));
}

// Turns a colour into style sheet syntax with the alpha as a fraction: white(0.55) becomes
// "rgba(255,255,255,0.550)". QString::number ignores the locale, so the decimal separator stays a
// point and cannot be mistaken for the comma between channels.
QString css(const QColor &color)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF(), 'f', 3));
}

QFont textFont(int pixels, QFont::Weight weight = QFont::Normal)
{
    QFont f;
    // Sized in pixels, not points, so the texts keep their proportion to the layout's fixed pixel
    // measures whatever the font DPI is.
    f.setPixelSize(pixels);
    f.setWeight(weight);
    return f;
}

QLabel *label(const QString &text, int pixels, QFont::Weight weight, const QColor &color, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    // QLabel guesses the format by default and would render markup found in a text; error messages
    // and the e-mail address also reach the screen through these labels.
    l->setTextFormat(Qt::PlainText);
    l->setFont(textFont(pixels, weight));
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(css(color)));
    return l;
}

// A symbol in white on a rounded tile of the accent colour.
class SymbolTile final : public QWidget {
public:
    SymbolTile(QString symbol, int side, int symbolSize, QWidget *parent)
        : QWidget(parent)
        , m_symbol(std::move(symbol))
        , m_symbolSize(symbolSize)
    {
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath tile;
        tile.addRoundedRect(QRectF(rect()), 12, 12);
        QColor fill = accent();
        fill.setAlphaF(0.85f);
        p.fillPath(tile, fill);
        const QSize size(m_symbolSize, m_symbolSize);
        // The pixmap is requested for the screen's pixel ratio but drawn into a rectangle of
        // logical size, which keeps it sharp on high-density screens. The rectangle is centred: a
        // 22 px symbol on a 44 px tile starts at (44 - 22) / 2 = 11.
        const QPixmap glyph = app::SymbolImage::pixmap(m_symbol, size, Qt::white, devicePixelRatioF());
        p.drawPixmap(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size), glyph);
    }

private:
    QString m_symbol;
    int m_symbolSize;
};

// The rounded frame around one input.
class InputFrame final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // A 1 px pen is centred on its path, so the half-pixel inset puts the stroke on whole
        // pixels and keeps its outer half from being clipped at the widget's edge.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
        p.fillPath(shape, white(0.06));
        p.setPen(QPen(white(0.10), 1));
        p.drawPath(shape);
    }
};

// The card: rounded, hairline-stroked, with a soft shadow below.
class Card final : public QWidget {
public:
    explicit Card(QWidget *parent)
        : QWidget(parent)
    {
        auto *shadow = new QGraphicsDropShadowEffect(this);
        shadow->setColor(QColor::fromRgbF(0, 0, 0, 0.45f));
        shadow->setBlurRadius(60);
        shadow->setOffset(0, 18);
        // The widget takes ownership of the effect. From here on the card and its children are
        // rendered together as the source of the shadow.
        setGraphicsEffect(shadow);
    }

    // Wrapped texts need the height of the card's actual width.
    void refit()
    {
        // A resize can arrive before the constructor of the view has given the card its layout.
        if (!layout())
            return;
        // totalHeightForWidth includes the margins: at the full width of 416 the texts wrap within
        // 416 - 2 * 28 = 360. Without height-for-width content the plain size hint is enough.
        const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width())
                                                         : layout()->totalSizeHint().height();
        // Setting the height triggers another resizeEvent, which calls refit() again; the
        // comparison with the current height ends that loop. A height of zero or less is ignored,
        // so the card cannot collapse.
        if (height > 0 && height != this->height())
            setFixedHeight(height);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        // A new width can change the number of wrapped lines, so the height is computed again on
        // each resize.
        refit();
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
        p.fillPath(shape, cardBackground());
        p.setPen(QPen(white(0.10), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        p.drawPath(shape);
    }
};

bool isHorizontalSpace(QChar c)
{
    // A tab is a control character in Unicode, not a space separator, so it needs its own test.
    // Line feeds are control characters too and do not match; a no-break space is a separator and
    // does.
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

} // namespace

// These strings are identifiers that modeFromRawValue() reads back, not the button's labels:
// refresh() labels the button "Sign Up" where the raw value is "Create Account". Change both
// functions together.
QString SignInView::rawValue(Mode mode)
{
    return mode == Mode::signIn ? QStringLiteral("Sign In") : QStringLiteral("Create Account");
}

std::optional<SignInView::Mode> SignInView::modeFromRawValue(const QString &raw)
{
    // The comparison is exact, including case: "sign in" gives no mode.
    if (raw == QLatin1String("Sign In"))
        return Mode::signIn;
    if (raw == QLatin1String("Create Account"))
        return Mode::signUp;
    return std::nullopt;
}

QString SignInView::trimmedEmail(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isHorizontalSpace(text.at(start)))
        ++start;
    while (end > start && isHorizontalSpace(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

qsizetype SignInView::characterCount(const QString &text)
{
    // Qt's grapheme rules leave the two regional indicators of a flag apart: a pair
    // of lone indicators counts as one character.
    const auto isRegionalIndicator = [](const QString &cluster) {
        // An indicator lies outside the basic plane, so alone it is exactly one surrogate pair,
        // two code units. Longer clusters, such as an emoji with modifiers, are never taken for
        // one.
        if (cluster.size() != 2 || !cluster.at(0).isHighSurrogate())
            return false;
        const char32_t c = QChar::surrogateToUcs4(cluster.at(0), cluster.at(1));
        return c >= 0x1F1E6 && c <= 0x1F1FF;
    };
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    qsizetype start = 0;
    bool pendingIndicator = false;
    // toNextBoundary() returns -1 past the last boundary, which ends the loop; an empty text gives
    // that at once and counts 0.
    for (qsizetype end = finder.toNextBoundary(); end > 0; end = finder.toNextBoundary()) {
        if (isRegionalIndicator(text.mid(start, end - start))) {
            // Second half of a flag: the first half was already counted, so only the position
            // moves on. One flag has boundaries at 2 and 4 and counts 1; three indicators in a row
            // count 2, because the third opens a new pair.
            if (pendingIndicator) {
                pendingIndicator = false;
                start = end;
                continue;
            }
            pendingIndicator = true;
        } else {
            // Any other character breaks the pair, so indicators separated by a letter count one
            // each.
            pendingIndicator = false;
        }
        ++count;
        start = end;
    }
    return count;
}

bool SignInView::canSubmit(
    Mode mode, const QString &email, const QString &password, const QString &confirmPassword, bool signingIn)
{
    // The confirmation matters only when creating an account; in sign-in mode its field is hidden
    // and its content is ignored.
    const bool match = mode == Mode::signIn || password == confirmPassword;
    // The minimum is measured in perceived characters, not code units: six emoji pass although
    // they take at least twelve units, while five letters fail. submit() repeats the length and
    // address tests, so the limit of 6 has to change in both places and in its message.
    return !trimmedEmail(email).isEmpty() && characterCount(password) >= 6 && match && !signingIn;
}

SignInView::SignInView(BackendStore &backend, QWidget *parent)
    : SignInView(backend, agent::KovaDeepLink::shared(), parent)
{
}

// Both references are kept without ownership, so the backend and the deep link must outlive the
// view.
SignInView::SignInView(BackendStore &backend, agent::KovaDeepLink &deepLink, QWidget *parent)
    : QWidget(parent)
    , m_backend(backend)
    , m_deepLink(deepLink)
{
    setObjectName(QStringLiteral("signInView"));
    // Promises Qt that paintEvent() covers every pixel, so the background is not cleared first;
    // paintEvent() must therefore keep filling the whole rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);

    auto *card = new Card(this);
    m_card = card;
    card->setObjectName(QStringLiteral("signin.card"));
    card->setMaximumWidth(360 + 2 * 28);
    card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(28, 28, 28, 28);
    cardLayout->setSpacing(0);
    // Both panels sit in the same card and refresh() shows one at a time. They are created without
    // a parent, so the card must adopt them, as the next lines do.
    m_form = buildForm();
    m_verification = buildVerification();
    m_form->setParent(card);
    m_verification->setParent(card);
    cardLayout->addWidget(m_form);
    cardLayout->addWidget(m_verification);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->addStretch(1);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    // The weight of 100 against 1 on either side gives the card nearly all of the width until it
    // reaches its maximum of 416; beyond that the two stretches share the rest and keep it
    // centred.
    row->addWidget(card, 100);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);

    connect(&m_backend.auth(), &AuthStore::statusChanged, this, &SignInView::refresh);
    connect(&m_deepLink, &agent::KovaDeepLink::pendingTeamInvitationChanged, this, [this] {
        // A hidden view leaves the invitation alone, because showEvent() applies it later. The
        // refresh() below is still needed when the invitation was removed, since
        // applyPendingInvitation() then returns early.
        if (isVisible())
            applyPendingInvitation();
        refresh();
    });
    // Must come after both panels and the card's layout exist, since refresh() uses their widgets
    // without null checks.
    refresh();
}

SignInView::~SignInView() = default;

QWidget *SignInView::buildForm()
{
    auto *form = new QWidget;
    form->setObjectName(QStringLiteral("signin.form"));
    auto *layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);

    auto *header = new QVBoxLayout;
    header->setSpacing(6);
    auto *tile = new SymbolTile(QStringLiteral("sparkles.rectangle.stack"), 44, 22, form);
    header->addWidget(tile, 0, Qt::AlignHCenter);
    header->addSpacing(4);
    m_title = label({}, 17, QFont::DemiBold, Qt::white, form);
    m_title->setObjectName(QStringLiteral("signin.title"));
    header->addWidget(m_title, 0, Qt::AlignHCenter);
    m_subtitle = label({}, 12, QFont::Normal, white(0.58), form);
    m_subtitle->setObjectName(QStringLiteral("signin.subtitle"));
    m_subtitle->setAlignment(Qt::AlignHCenter);
    m_subtitle->setWordWrap(true);
    header->addWidget(m_subtitle);
    layout->addLayout(header);

    auto *fields = new QVBoxLayout;
    fields->setSpacing(10);
    // Makes one labelled input and returns the outer box together with the edit, so that a caller
    // can hide the caption, frame and input as one.
    const auto field = [form, fields](const QString &title, bool secure) {
        auto *box = new QWidget(form);
        auto *boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(0, 0, 0, 0);
        boxLayout->setSpacing(4);
        boxLayout->addWidget(label(title, 11, QFont::DemiBold, white(0.55), box));
        auto *frame = new InputFrame(box);
        frame->setFixedHeight(34);
        auto *frameLayout = new QHBoxLayout(frame);
        frameLayout->setContentsMargins(12, 0, 12, 0);
        auto *input = new QLineEdit(frame);
        input->setObjectName(secure ? QStringLiteral("signin.password") : QStringLiteral("signin.email"));
        input->setAccessibleName(title);
        input->setFrame(false);
        input->setFont(textFont(13));
        input->setStyleSheet(QStringLiteral("QLineEdit { color: white; background: transparent; border: none; "
                                            "selection-background-color: %1; }")
                                 .arg(css(accent())));
        if (secure) {
            input->setEchoMode(QLineEdit::Password);
            input->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
        } else {
            input->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
        }
        frameLayout->addWidget(input);
        boxLayout->addWidget(frame);
        fields->addWidget(box);
        return std::pair { box, input };
    };
    m_email = field(QStringLiteral("Email"), false).second;
    m_password = field(QStringLiteral("Password"), true).second;
    // The box is kept as well because refresh() hides the whole field in sign-in mode; the other
    // two fields are always part of the form.
    std::tie(m_confirmField, m_confirm) = field(QStringLiteral("Confirm password"), true);

    m_mismatchHint = new QWidget(form);
    m_mismatchHint->setObjectName(QStringLiteral("signin.mismatch"));
    auto *hintRow = new QHBoxLayout(m_mismatchHint);
    hintRow->setContentsMargins(0, 0, 0, 0);
    QColor orange = app::KovaTheme::resolve(app::KovaTheme::Color::orange, app::Appearance::Dark);
    orange.setAlphaF(0.85f);
    auto *hintIcon = new QLabel(m_mismatchHint);
    hintIcon->setPixmap(app::SymbolImage::pixmap(
        QStringLiteral("exclamationmark.triangle.fill"), QSize(10, 10), orange, devicePixelRatioF()));
    hintRow->addWidget(hintIcon);
    hintRow->addWidget(label(QStringLiteral("Passwords don't match"), 11, QFont::Normal, orange, m_mismatchHint));
    hintRow->addStretch(1);
    fields->addWidget(m_mismatchHint);
    layout->addLayout(fields);

    QColor red = app::KovaTheme::resolve(app::KovaTheme::Color::red, app::Appearance::Dark);
    red.setAlphaF(0.85f);
    m_error = label({}, 12, QFont::Normal, red, form);
    m_error->setObjectName(QStringLiteral("signin.error"));
    m_error->setAlignment(Qt::AlignHCenter);
    m_error->setWordWrap(true);
    m_error->setContentsMargins(8, 0, 8, 0);
    layout->addWidget(m_error);

    m_submit = new app::LiquidMetalButton(QStringLiteral("Sign In"), app::LiquidMetalStyle::blue, 10, false, form);
    m_submit->setObjectName(QStringLiteral("signin.submit"));
    m_submit->setFont(textFont(13, QFont::DemiBold));
    m_submit->setFixedHeight(36 + 4);
    m_submit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A click leaves the keyboard focus in the input, so the user can go on typing or press Return
    // there.
    m_submit->setFocusPolicy(Qt::NoFocus);
    // A child of the button, so refresh() places it in the button's own coordinates.
    m_spinner = new app::BusySpinner(14, m_submit);
    m_spinner->setColor(Qt::white);
    m_spinner->hide();
    connect(m_submit, &QPushButton::clicked, this, &SignInView::submit);
    layout->addWidget(m_submit);

    auto *footer = new QHBoxLayout;
    footer->setSpacing(6);
    footer->addStretch(1);
    m_prompt = label({}, 11, QFont::Normal, white(0.50), form);
    footer->addWidget(m_prompt);
    m_link = new QPushButton(form);
    m_link->setObjectName(QStringLiteral("signin.toggleMode"));
    m_link->setFlat(true);
    m_link->setCursor(Qt::PointingHandCursor);
    m_link->setFont(textFont(11, QFont::DemiBold));
    m_link->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: transparent; border: none; padding: 0; }")
            .arg(css(accent())));
    connect(m_link, &QPushButton::clicked, this, &SignInView::toggleMode);
    footer->addWidget(m_link);
    footer->addStretch(1);
    layout->addLayout(footer);

    for (QLineEdit *input : { m_email, m_password, m_confirm }) {
        // textChanged also fires for setText() and clear(), so code that fills or empties a field
        // runs refresh() at that moment. State it depends on, such as the mode, should be set
        // beforehand.
        connect(input, &QLineEdit::textChanged, this, &SignInView::refresh);
        connect(input, &QLineEdit::returnPressed, this, [this] {
            // Return follows the same condition as a click; the disabled button is what holds back
            // a second request while one is running.
            if (m_submit->isEnabled())
                submit();
        });
    }
    return form;
}

QWidget *SignInView::buildVerification()
{
    auto *panel = new QWidget;
    panel->setObjectName(QStringLiteral("signin.verification"));
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    layout->addWidget(new SymbolTile(QStringLiteral("envelope.badge"), 50, 26, panel), 0, Qt::AlignHCenter);
    layout->addWidget(
        label(QStringLiteral("Verify your email"), 17, QFont::DemiBold, Qt::white, panel), 0, Qt::AlignHCenter);
    // Left empty here; refresh() fills in the address once the status asks for confirmation.
    m_verificationMessage = label({}, 12, QFont::Normal, white(0.62), panel);
    m_verificationMessage->setObjectName(QStringLiteral("signin.verificationMessage"));
    m_verificationMessage->setAlignment(Qt::AlignHCenter);
    m_verificationMessage->setWordWrap(true);
    layout->addWidget(m_verificationMessage);
    auto *back = new QPushButton(QStringLiteral("I verified, sign in"), panel);
    back->setObjectName(QStringLiteral("signin.returnToSignIn"));
    back->setFlat(true);
    back->setCursor(Qt::PointingHandCursor);
    back->setFont(textFont(12, QFont::DemiBold));
    back->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; "
                                       "padding: 4px 0 0 0; }")
                            .arg(css(accent())));
    connect(back, &QPushButton::clicked, this, &SignInView::returnToSignIn);
    layout->addWidget(back, 0, Qt::AlignHCenter);
    return panel;
}

QString SignInView::email() const
{
    return m_email->text();
}

QString SignInView::password() const
{
    return m_password->text();
}

QString SignInView::confirmPassword() const
{
    return m_confirm->text();
}

bool SignInView::passwordsMatch() const
{
    return m_mode == Mode::signIn || password() == confirmPassword();
}

bool SignInView::canSubmit() const
{
    return canSubmit(m_mode, email(), password(), confirmPassword(), m_backend.auth().status().is(Kind::signingIn));
}

std::optional<QString> SignInView::displayedError() const
{
    // A local validation message hides a server error until the next valid submit(), a change of
    // mode or resetTypedValues() clears it.
    if (m_localError)
        return m_localError;
    const AuthStore::Status &status = m_backend.auth().status();
    if (status.is(Kind::error))
        return status.text;
    return std::nullopt;
}

void SignInView::submit()
{
    // Public callers may come here without going through the button, so the input is checked again
    // and a failure leaves a message. Only the address is trimmed; blanks in a password count and
    // are sent as typed.
    const QString trimmed = trimmedEmail(email());
    if (trimmed.isEmpty() || characterCount(password()) < 6) {
        m_localError = QStringLiteral("Enter an email and a password of 6+ characters.");
        refresh();
        return;
    }
    if (m_mode == Mode::signUp && password() != confirmPassword()) {
        m_localError = QStringLiteral("Passwords don't match.");
        refresh();
        return;
    }
    // Cleared before the request starts, as it would otherwise cover an error that the server
    // reports.
    m_localError.reset();
    refresh();
    if (m_mode == Mode::signUp)
        startDetached(m_backend.signUp(trimmed, password()), lcAuth(), QStringLiteral("sign-up"));
    else
        startDetached(m_backend.signIn(trimmed, password()), lcAuth(), QStringLiteral("sign-in"));
}

void SignInView::toggleMode()
{
    // The mode changes first because clearing the confirmation may already run refresh(). Address
    // and password are kept, so someone who picked the wrong mode need not type them again.
    m_mode = m_mode == Mode::signIn ? Mode::signUp : Mode::signIn;
    m_confirm->clear();
    m_localError.reset();
    // Needed even after clear(), which emits no signal when the field was already empty.
    refresh();
}

void SignInView::returnToSignIn()
{
    // The address stays for the coming sign-in; only the passwords are dropped. The verification
    // panel remains visible after this refresh() and gives way to the form when the sign-out moves
    // the status on.
    m_mode = Mode::signIn;
    m_password->clear();
    m_confirm->clear();
    refresh();
    startDetached(m_backend.signOut(), lcAuth(), QStringLiteral("sign-out"));
}

void SignInView::applyPendingInvitation()
{
    const auto &invitation = m_deepLink.pendingTeamInvitation();
    if (!invitation)
        return;
    // An address the user has typed wins over the one in the invitation.
    if (invitation->email && m_email->text().isEmpty())
        m_email->setText(*invitation->email);
    // The invitation stays pending after this, so each later call, for example when the view is
    // shown again, selects account creation anew even if the user had switched to sign-in.
    if (!m_backend.auth().status().is(Kind::signedIn))
        m_mode = Mode::signUp;
    refresh();
}

void SignInView::resetTypedValues()
{
    // Set before the fields are emptied, because each clear() can run refresh() with the mode of
    // that moment.
    m_mode = Mode::signIn;
    m_email->clear();
    m_password->clear();
    m_confirm->clear();
    m_localError.reset();
    refresh();
}

void SignInView::refresh()
{
    const AuthStore::Status &status = m_backend.auth().status();
    const bool verifying = status.is(Kind::awaitingEmailConfirmation);
    // isVisible() on the form also tells keyPressEvent() which panel is active.
    m_form->setVisible(!verifying);
    m_verification->setVisible(verifying);
    if (verifying) {
        // In this state the status text holds the e-mail address; in the error state the same
        // member holds the message.
        m_verificationMessage->setText(QStringLiteral("We sent a confirmation link to ") + status.text
            + QStringLiteral(". Check your inbox and spam folder, click the link, then come back and sign in."));
    }

    const bool signUp = m_mode == Mode::signUp;
    const bool invited = m_deepLink.pendingTeamInvitation().has_value();
    m_title->setText(signUp ? QStringLiteral("Create your account") : QStringLiteral("Welcome back"));
    if (signUp) {
        m_subtitle->setText(invited ? QStringLiteral("Create an account to join a shared workspace.")
                                    : QStringLiteral("Start a workspace for recordings and shares."));
    } else {
        m_subtitle->setText(invited ? QStringLiteral("Sign in to join a shared workspace.")
                                    : QStringLiteral("Sign in to access your recordings."));
    }
    m_confirmField->setVisible(signUp);
    // The hint waits for the first character of the confirmation, so an untouched field is not
    // reported as a mismatch.
    m_mismatchHint->setVisible(signUp && !confirmPassword().isEmpty() && !passwordsMatch());

    const std::optional<QString> error = displayedError();
    m_error->setVisible(error.has_value());
    m_error->setText(error.value_or(QString()));

    const bool enabled = canSubmit();
    const bool busy = status.is(Kind::signingIn);
    m_submit->setText(signUp ? QStringLiteral("Sign Up") : QStringLiteral("Sign In"));
    m_submit->setEnabled(enabled);
    m_submit->setShine(enabled);
    if (busy) {
        // Measured after setText(), since the label differs by mode. With a button 360 wide, a
        // text of 50 and a spinner of 14, x is (360 - 50) / 2 - 8 - 14 = 133, which leaves a gap
        // of 8 before the text; the lower bound of 4 keeps it inside a narrow button.
        const int textWidth = m_submit->fontMetrics().horizontalAdvance(m_submit->text());
        const int x = std::max(4, (m_submit->width() - textWidth) / 2 - 8 - m_spinner->width());
        m_spinner->move(x, (36 - m_spinner->height()) / 2 + 1);
    }
    m_spinner->setVisible(busy);

    m_prompt->setText(signUp ? QStringLiteral("Already have an account?") : QStringLiteral("New to Ombrix?"));
    m_link->setText(signUp ? QStringLiteral("Sign in") : QStringLiteral("Create one"));
    // Applies the changes in visibility and text to the layout first, so that refit() measures the
    // current content.
    if (m_card->layout())
        m_card->layout()->activate();
    // The member is declared as a plain QWidget because Card is local to this source; the
    // constructor assigns nothing but a Card, which makes the cast valid.
    static_cast<Card *>(m_card)->refit();
}

void SignInView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), screenBackground());
}

void SignInView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example after un-minimising.
    // Skipping them keeps a mode the user has chosen since the view was last shown by the program.
    if (!event->spontaneous())
        applyPendingInvitation();
    refresh();
}

void SignInView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    refresh(); // the spinner sits beside the button's centred label
}

void SignInView::keyPressEvent(QKeyEvent *event)
{
    // Handles Return when it reaches the view itself. On the form the key is consumed even if the
    // button is disabled; on the verification panel it goes to the base class, so it cannot submit
    // the hidden fields.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_form->isVisible()) {
        if (m_submit->isEnabled())
            submit();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace ombrix::account::ui
