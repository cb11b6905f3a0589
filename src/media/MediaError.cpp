/*
 * Turns a negative libav return code into a MediaError whose message joins the failed call and
 * libav's text, keeping the number for avError().
 */
#include "media/MediaError.h"

extern "C" {
#include <libavutil/error.h>
}

namespace ombrix::media {

MediaError MediaError::fromAv(Kind kind, const char *call, int errnum)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(errnum, text, sizeof text);
    MediaError error(kind, QString::fromUtf8(call) + QStringLiteral(": ") + QString::fromUtf8(text));
    error.m_avError = errnum;
    return error;
}

} // namespace ombrix::media
