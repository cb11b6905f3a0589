#pragma once

#include "foundation/Error.h"

namespace ombrix::media {

// The kinds of MediaError.
enum class MediaErrorKind { Open, Decode, Encode, Mux, Unsupported, Io, Cancelled, Other };

// A failed media operation. Errors of the FFmpeg libraries carry the call that failed
// and the library's own text ("avformat_open_input: No such file or directory").
class MediaError : public KindedError<MediaErrorKind> {
public:
    using Kind = MediaErrorKind;

    MediaError(Kind kind, QString message)
        : KindedError(kind, std::move(message))
    {
    }
    // Builds an error from a negative libav return code.
    static MediaError fromAv(Kind kind, const char *call, int errnum);

    int avError() const { return m_avError; }

private:
    int m_avError = 0;
};

} // namespace ombrix::media
