#pragma once

#include "foundation/Error.h"

namespace ombrix::media {

// A failed media operation. Errors of the FFmpeg libraries carry the call that failed
// and the library's own text ("avformat_open_input: No such file or directory").
class MediaError : public Error {
public:
    enum class Kind { Open, Decode, Encode, Mux, Unsupported, Io, Cancelled, Other };

    MediaError(Kind kind, QString message)
        : Error(std::move(message))
        , m_kind(kind)
    {
    }
    // Builds an error from a negative libav return code.
    static MediaError fromAv(Kind kind, const char *call, int errnum);

    Kind kind() const { return m_kind; }
    int avError() const { return m_avError; }

private:
    Kind m_kind;
    int m_avError = 0;
};

} // namespace ombrix::media
