#pragma once

// A video source on the Wayland test desktop's PipeWire, made by a test: the node a
// desktop's screen share would be, whose every buffer the test fills itself (a picture
// or none, and the pointer's cursor metadata), so that what the stream reader makes of
// the metadata can be checked where the test desktop's own portal sends none.

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace ombrix::test::wayland {

// What one buffer carries.
struct SourceBuffer {
    // The picture, in one colour; none for a buffer of the pointer alone.
    std::optional<QColor> picture;
    // The cursor metadata. Id 0 marks it invalid ("no new cursor data").
    quint32 cursorID = 1;
    QPoint position;
    // A new shape (straight alpha) with its hotspot; without one the buffer says
    // the shape is unchanged.
    QImage shape;
    QPoint hotspot;
    // A shape section whose format is 0, the producer's way to say "no new shape".
    bool shapeOfUnknownFormat = false;
    // A shape section with no pixels: the pointer is invisible.
    bool invisibleShape = false;
};

class PipeWireTestSource {
public:
    // Connects to the test desktop's PipeWire and offers BGRx pictures of `size`.
    explicit PipeWireTestSource(QSize size);
    ~PipeWireTestSource();
    PipeWireTestSource(const PipeWireTestSource &) = delete;
    PipeWireTestSource &operator=(const PipeWireTestSource &) = delete;

    // Why the source could not be made, or nothing.
    std::optional<QString> problem() const;
    // The node's id, once PipeWire has it (waits at most 10 s); 0 when it never came.
    quint32 nodeID();
    QSize size() const;

    // Sends `buffer` once a reader streams from the node (waits for one), and returns
    // when PipeWire has passed it on: the reader has it queued then. False when no
    // reader came or the graph did not run within 15 s.
    bool send(const SourceBuffer &buffer);
    // Sends `buffer` until the reader shows it (`read` holds, checked with the event
    // loop running). PipeWire hands a reader the buffer of each cycle: one that a
    // loaded machine holds up past the next cycle never gets the buffer before, nor
    // does a reader whose node has not run yet, so a buffer not shown within a few
    // seconds is sent again. For buffers that say the same thing when read twice.
    bool sendUntil(const SourceBuffer &buffer, const std::function<bool()> &read);

    // A new connection to the same PipeWire (a descriptor the caller owns), as the
    // portal hands a program one.
    static int connectRemote();

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace ombrix::test::wayland
