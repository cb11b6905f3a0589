#pragma once

#include "agent/AgentActionPlan.h"
#include "agent/AgentLookup.h"
#include "agent/KovaDeepLink.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

// The drawn pictures of a virtual agent take: the demo screen of the application that an
// action plan animates (a take gets selected, the tools open, the playhead runs and a
// zoom shows, then a share card renders and turns ready), the fixed editor still used
// when the window cannot be pictured, and the window frame every picture is put into.
//
// Each picture is first laid out as a list of draw commands in points with Qt's top-left
// origin (the designs are measured from the bottom-left; `flipped` turns them), then
// painted; tests read the layout's texts and rectangles rather than pixels. Everything
// here is pure and callable from any thread: it draws only into new images.
namespace ombrix::agent {

// One thing to draw. A rectangle is filled (when `fill` is valid) and outlined (when
// `outlineWidth` > 0) with corner `radius`; an ellipse the same in its rectangle; a text
// is drawn by StillFrameVideoWriter::drawText (one line cut at the tail unless the
// rectangle is two lines high); a label is one uncut line whose box starts at the
// rectangle's top-left; a symbol is the named symbol image, `fontSize` points, centred.
struct DemoDrawCommand {
    enum class Kind { rectangle, ellipse, text, label, symbol };
    Kind kind = Kind::rectangle;
    QRectF rect;
    qreal radius = 0;
    QColor fill;
    QColor outline;
    qreal outlineWidth = 0;
    QString text; // the text, or the symbol's name
    qreal fontSize = 0;
    QFont::Weight weight = QFont::Normal;
    Qt::Alignment alignment = Qt::AlignLeft;
    // Drawn only inside this rectangle when it is not empty.
    QRectF clip;
    bool operator==(const DemoDrawCommand &) const = default;
};

struct DemoLayout {
    QSizeF size; // points
    QList<DemoDrawCommand> commands;

    // The first text or label command with this text, or none.
    std::optional<DemoDrawCommand> textCommand(const QString &text) const;
    // Whether a text or label command holds `text`.
    bool showsText(const QString &text) const { return textCommand(text).has_value(); }
};

// A rectangle measured from the bottom-left of a canvas `canvasHeight` high, in Qt's
// top-left terms: y becomes canvasHeight − y − height.
QRectF flipped(const QRectF &bottomLeftRect, qreal canvasHeight);

inline constexpr qreal kDemoScreenWidth = 1280;
inline constexpr qreal kDemoScreenHeight = 760;
// Every picture of a virtual take fits this many pixels.
inline constexpr int kVirtualVideoMaxWidth = 1920;
inline constexpr int kVirtualVideoMaxHeight = 1080;

// The plan's steps with a point on the take's clock (the live overlay's step clock): each
// at its own time after the start delay, or after the running waits; within the request's
// crop when it has one; labelled by its first non-blank label, target, match, title or
// narration (else its action); at least 0.1 s and at most max(duration, 1).
QList<TimedAgentAction> timedAgentActions(
    const std::optional<AgentActionPlan> &plan, const KovaDeepLink::AgentRecordingRequest &request);

// When the demo screen changes: a take is selected (T1), the tools open (T2), the
// playhead starts (T3), the share card shows (T4). Each is the first action that names
// its keywords or lies in its area, else a default after the one before (1.8, 3.0, 4.2
// and 5.3 s without a plan).
struct DemoPhases {
    double select = 1.8;
    double tools = 3.0;
    double timeline = 4.2;
    double share = 5.3;
    bool operator==(const DemoPhases &) const = default;
};
DemoPhases demoPhases(const QList<TimedAgentAction> &actions);

// The values a frame at `t` of a take `duration` long shows: the progress bar, the
// playhead and the share card's bar, each 0...1.
struct DemoProgress {
    double progress = 0;
    double playhead = 0;
    double share = 0;
};
DemoProgress demoProgress(const DemoPhases &phases, double t, double duration);

// The demo screen at `t`: 1280 × 760 points. `displayName` is the application's name.
DemoLayout demoScreenLayout(const DemoPhases &phases, double t, double duration, const QString &displayName);
// The editor still: 1280 × 760 points.
DemoLayout editorStillLayout(const QString &displayName);
// The window frame around a picture `picture` points large (the picture's own place is
// its last command, an empty rectangle).
DemoLayout windowChromeLayout(const QSizeF &picture, const QString &title);

// Paints a layout's commands in order (the painter is in points).
void paintLayout(class QPainter &painter, const DemoLayout &layout);

// The pictures, `pixelRatio` pixels per point (the primary screen's), opaque RGB32.
QImage drawVirtualDemoScreen(const QList<TimedAgentAction> &actions, double t, double duration, qreal pixelRatio);
QImage drawVirtualDemoScreen(const DemoPhases &phases, double t, double duration, qreal pixelRatio);
// The editor still, framed with `title`.
QImage renderSyntheticEditorFrame(const QString &title, qreal pixelRatio);
// `picture` (its own pixel ratio decides its size in points) in the drawn window frame.
QImage framedInWindowChrome(const QImage &picture, const QString &title);
// The picture as it goes into the video: unchanged when it fits max × max (or needs less
// than a 0.1 % reduction), else scaled down to fit, each side even; a null image when the
// picture is null.
QImage fitVirtualVideoFrame(const QImage &picture, int maxWidth, int maxHeight);
// The scripted demo's frame at `t`: the demo screen, framed and fitted to 1920 × 1080.
QImage renderVirtualDemoFrame(
    const QString &title, const DemoPhases &phases, double duration, double t, qreal pixelRatio);

// The scripted demo's frames of one take: the pictures of renderVirtualDemoFrame, drawn
// straight into a copy of the window frame, which is drawn once. For the writer's thread:
// not to be shared between threads.
class VirtualDemoFrames {
public:
    VirtualDemoFrames(QString title, DemoPhases phases, double duration, qreal pixelRatio);
    QImage frame(double t);

private:
    QString m_title;
    DemoPhases m_phases;
    double m_duration = 1;
    qreal m_pixelRatio = 1;
    QString m_displayName;
    QImage m_chrome;
    QRectF m_picture;
};

} // namespace ombrix::agent
