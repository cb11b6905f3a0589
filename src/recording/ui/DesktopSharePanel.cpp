/*
 * Shows what the user has shared through the desktop's own chooser and lets them choose again.
 * begin() learns what the desktop offers and then takes up a kept choice. That restore and the
 * button both go through run(), which awaits the share, reloads the model's sources and selects
 * the new one. refresh() rebuilds the texts and the picture from the chooser, the model and the
 * panel's own fields. The panel may be destroyed during an await, so begin() and run() hold a
 * QPointer and test it before touching members again.
 */
#include "recording/ui/DesktopSharePanel.h"

#include "recording/ui/GlassButton.h"

#include "foundation/UserDefaults.h"
#include "platform/PointerSampler.h"
#include "recording/DesktopShare.h"
#include "services/KovaTheme.h"
#include "services/ui/KovaGlassSurface.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace ombrix::recording {

using app::kovaFont;
using app::KovaTheme::Color;
namespace Theme = app::KovaTheme;

namespace {

constexpr QSize kPreviewSize(360, 203);

QLabel *textLabel(int size, QFont::Weight weight, Color colour, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setFont(kovaFont(size, weight));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Theme::color(colour));
    label->setPalette(palette);
    return label;
}

// The shared picture, or a quiet frame in its place.
QPixmap previewPixmap(const QImage &picture, qreal dpr)
{
    // The canvas is sized in device pixels but painted in logical ones: at a ratio of 2 it has 720
    // × 406 pixels, while the drawing below still works in 360 × 203.
    QImage canvas(kPreviewSize * dpr, QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(dpr);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF bounds(QPointF(0, 0), QSizeF(kPreviewSize));
    QPainterPath shape;
    // The half-unit inset keeps the one-unit border wholly inside the canvas; on the edge itself,
    // half of it would be cut off.
    shape.addRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.fillPath(shape, app::withOpacity(Theme::color(Color::surfaceRaised), 0.72));
    if (!picture.isNull()) {
        // The whole picture is shown, never cropped: a square one becomes 203 × 203 with 78.5 free
        // on either side, where the raised fill shows.
        const QSizeF fitted = QSizeF(picture.size()).scaled(bounds.size(), Qt::KeepAspectRatio);
        const QRectF target(bounds.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
        // The clip rounds the picture's corners. It is undone before the border is drawn, which
        // would otherwise lose its outer half.
        painter.save();
        painter.setClipPath(shape);
        painter.drawImage(target, picture);
        painter.restore();
    }
    painter.setPen(QPen(app::withOpacity(Theme::color(Color::border), 0.55), 1));
    painter.drawPath(shape);
    return QPixmap::fromImage(canvas);
}

} // namespace

DesktopSharePanel::DesktopSharePanel(
    platform::DesktopSourceChooser &chooser, NewRecordingSheetModel &model, QWidget *parent)
    : QWidget(parent)
    , m_chooser(chooser)
    , m_model(model)
{
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(40, 0, 40, 12);
    stack->setSpacing(10);
    stack->addStretch();
    m_preview = new QLabel(this);
    m_preview->setObjectName(QStringLiteral("sharePreview"));
    m_preview->setAlignment(Qt::AlignCenter);
    stack->addWidget(m_preview, 0, Qt::AlignCenter);
    m_title = textLabel(14, QFont::DemiBold, Color::textPrimary, this);
    stack->addWidget(m_title);
    m_subtitle = textLabel(11, QFont::Normal, Color::textSecondary, this);
    stack->addWidget(m_subtitle);
    m_status = textLabel(12, QFont::Normal, Color::textSecondary, this);
    stack->addWidget(m_status);
    m_choose = new GlassButton(QString(), 18, this);
    stack->addWidget(m_choose, 0, Qt::AlignCenter);
    m_pointer = textLabel(11, QFont::Normal, Color::textTertiary, this);
    stack->addWidget(m_pointer);
    stack->addStretch();
    // The returned task is dropped. A QCoro task starts at once and runs on without its handle, so
    // run() has to allow for the panel going away first.
    connect(m_choose, &QPushButton::clicked, this, [this] { choose(); });
    connect(&m_model, &NewRecordingSheetModel::changed, this, &DesktopSharePanel::refresh);
    // Read once, so a change of access while the panel exists is not noticed.
    m_clicksReadable = platform::PointerSampler::inputDevicesReadable();
    refresh();
}

platform::DesktopSourceKind DesktopSharePanel::chooserKind() const
{
    // Any kind other than window is treated as a screen.
    return m_model.kind() == RecordingSourceKind::window ? platform::DesktopSourceKind::window
                                                         : platform::DesktopSourceKind::screen;
}

QCoro::Task<void> DesktopSharePanel::begin()
{
    QPointer<DesktopSharePanel> self(this);
    auto asking = m_chooser.offer();
    const platform::DesktopChooserOffer offer = co_await std::move(asking);
    if (!self)
        co_return;
    m_offer = offer;
    refresh();
    // A choice the desktop keeps is taken up again without asking.
    const QString token = DesktopShare::keptToken(chooserKind(), m_model.defaults());
    // Nothing is restored when the chooser already holds a choice, whichever kind it is.
    if (!token.isEmpty() && !m_chooser.current()) {
        auto restoring = run(token);
        co_await std::move(restoring);
    }
}

QCoro::Task<void> DesktopSharePanel::choose()
{
    // An empty token marks a request by the user, whose failure is shown; a failed restore stays
    // silent.
    auto running = run(QString());
    co_await std::move(running);
}

QCoro::Task<void> DesktopSharePanel::run(QString restoreToken)
{
    // One request at a time. The disabled button is not enough, since begin() can also arrive here
    // while the user's own choice is still open.
    if (m_choosing || m_model.isClosed())
        co_return;
    QPointer<DesktopSharePanel> self(this);
    // Taken once before the awaits: the model's kind may change while the dialog is open, and the
    // id built at the end must match what was asked for.
    const platform::DesktopSourceKind kind = chooserKind();
    m_choosing = true;
    m_error.clear();
    refresh();
    // The outcome leaves the try block in locals, so that no member is touched before self has
    // been tested.
    std::optional<platform::DesktopChoice> chosen;
    QString failure;
    try {
        // Named, not assigned from the co_await: GCC 12 destroys such a temporary twice.
        auto choosing = DesktopShare::share(m_chooser, kind, restoreToken, m_model.defaults());
        platform::DesktopChoice got = co_await std::move(choosing);
        chosen = std::move(got);
    } catch (const platform::DesktopChooserError &error) {
        failure = error.userMessage();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    m_choosing = false;
    if (!chosen) {
        // A restore that failed asks again only when the user says so.
        m_error = restoreToken.isEmpty() ? failure : QString();
        refresh();
        co_return;
    }
    // The list is reloaded before the selection, so that the source just shared can be in it.
    auto loading = m_model.loadSources();
    co_await std::move(loading);
    // When the model was closed during the load, nothing is selected and no signal goes out.
    if (!self || m_model.isClosed())
        co_return;
    // Screens go by "display" in source ids: a screen with id 7 is selected as "display:7".
    const QString prefix
        = kind == platform::DesktopSourceKind::window ? QStringLiteral("window:") : QStringLiteral("display:");
    m_model.selectSource(prefix + QString::number(chosen->id));
    refresh();
    Q_EMIT choiceChanged();
}

QString DesktopSharePanel::pointerNote(const platform::DesktopChooserOffer &offer, bool clicksReadable)
{
    // Only one note is given, and missing positions come first because they rule out more than
    // missing clicks do.
    if (!offer.pointerPositions)
        return QStringLiteral("This desktop draws the pointer into the picture and does not say where it is: the "
                              "take has no pointer track, so the editor cannot restyle the pointer or zoom in on "
                              "clicks.");
    if (!clicksReadable)
        return QStringLiteral("Clicks are not recorded here: automatic zooms need click events, which on Wayland "
                              "need read access to the input devices (the \"input\" group).");
    return {};
}

// This and the next two getters return the text that refresh() last put in the labels.
QString DesktopSharePanel::cardTitle() const
{
    return m_title->text();
}
QString DesktopSharePanel::statusText() const
{
    return m_status->text();
}
QString DesktopSharePanel::pointerNote() const
{
    return m_pointer->text();
}

void DesktopSharePanel::refresh()
{
    const bool window = chooserKind() == platform::DesktopSourceKind::window;
    const std::optional<platform::DesktopChoice> current = m_chooser.current();
    // A share of the other kind does not count: with a window shared and the model set to screens,
    // the card says that no screen is shared yet.
    const bool shared = current && current->kind == chooserKind();
    // Until the offer has arrived, the kind is taken as available, so the button is not held back
    // by a slow answer.
    const bool offered = !m_offer || (window ? m_offer->windows : m_offer->screens);
    const QString noun = window ? QStringLiteral("Window") : QStringLiteral("Screen");

    m_preview->setPixmap(previewPixmap(shared ? current->preview : QImage(), devicePixelRatioF()));
    if (shared) {
        m_title->setText(current->name.isEmpty() ? QStringLiteral("Shared ") + noun.toLower() : current->name);
        m_subtitle->setText(QStringLiteral("%1 × %2").arg(current->size.width()).arg(current->size.height()));
    } else {
        m_title->setText(QStringLiteral("No ") + noun.toLower() + QStringLiteral(" shared yet"));
        m_subtitle->clear();
    }
    m_subtitle->setVisible(shared);

    // The order sets what wins. Waiting hides everything else, and an error comes before an
    // existing share, so a failed second choice is reported even if the first still stands.
    if (m_choosing)
        m_status->setText(QStringLiteral("Waiting for the desktop…"));
    else if (!offered)
        m_status->setText(
            QStringLiteral("This desktop shares whole screens only: record the screen with the window on it."));
    else if (!m_error.isEmpty())
        m_status->setText(m_error);
    else if (shared)
        m_status->setText(m_model.appName()
            + QStringLiteral(" records what you shared. Your desktop may show that it is being shared."));
    else
        m_status->setText(QStringLiteral("Your desktop asks which ") + noun.toLower()
            + QStringLiteral(" to share, in its own dialog; ") + m_model.appName()
            + QStringLiteral(" sees only what you share there."));

    m_choose->setText(m_choosing ? QStringLiteral("Waiting…")
            : shared             ? QStringLiteral("Choose Another ") + noun + QStringLiteral("…")
                                 : QStringLiteral("Choose ") + noun + QStringLiteral("…"));
    m_choose->setEnabled(!m_choosing && offered);
    m_choose->setAccessibleName(m_choose->text());
    // Marks the button's size hint as out of date, which the activate() call at the end then acts
    // on.
    m_choose->updateGeometry();

    // Empty until the offer is known, so no limit is claimed too early.
    const QString note = m_offer ? pointerNote(*m_offer, m_clicksReadable) : QString();
    m_pointer->setText(note);
    m_pointer->setVisible(!note.isEmpty());
    // The button's new text gets its width now, not at the next turn of the loop.
    layout()->activate();
}

} // namespace ombrix::recording
