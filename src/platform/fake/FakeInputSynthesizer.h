/*
 * Appends an Event to a public list for each accepted move, button, chord or text, so a test can
 * read the calls back in order. movePointer() also stores the position, which the later events
 * carry: a press is recorded where the last move left the pointer.
 */
#pragma once

#include "platform/InputSynthesizer.h"

#include <QList>
#include <QStringList>

#include <functional>

namespace ombrix::platform {

// Records what it was asked to send, with the time an injected clock gave at the moment.
class FakeInputSynthesizer final : public InputSynthesizer {
public:
    struct Event {
        enum class Type { move, press, release, keys, text };
        Type type = Type::move;
        QPoint position;
        int button = 0;
        QString text;
        double time = 0;
        bool operator==(const Event &) const = default;
    };

    // Asked once per event. The default stamps 0, so a test that compares times sets its own.
    std::function<double()> clock = [] { return 0.0; };
    // Chords sendKeys() refuses as unknown keys.
    QStringList unknownKeys;
    QList<Event> events;

    void movePointer(QPoint root) override
    {
        m_position = root;
        events.append({ Event::Type::move, root, 0, {}, clock() });
    }
    void pressButton(int button) override { events.append({ Event::Type::press, m_position, button, {}, clock() }); }
    void releaseButton(int button) override
    {
        events.append({ Event::Type::release, m_position, button, {}, clock() });
    }
    void sendKeys(const QString &chord) override
    {
        // Thrown before the append, so a refused chord leaves no event. The whole string is
        // compared, case included.
        if (unknownKeys.contains(chord))
            throw InputError(InputErrorKind::unknownKey, QStringLiteral("unknown key “%1”").arg(chord));
        events.append({ Event::Type::keys, m_position, 0, chord, clock() });
    }
    void typeText(const QString &text) override { events.append({ Event::Type::text, m_position, 0, text, clock() }); }
    void flush() override { }
    std::optional<QPoint> pointerPosition() override { return m_position; }

private:
    QPoint m_position;
};

} // namespace ombrix::platform
