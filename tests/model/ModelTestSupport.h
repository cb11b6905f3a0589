/*
 * Gives the model tests a short way between C++ values and JSON text, and one place to check how a
 * decode fails. Everything is inline or a template, so several test sources can include it.
 */
#pragma once

#include "foundation/Json.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>

namespace ombrix::model::test {

// NaN is unequal to itself, so a result expected to be NaN needs std::isnan rather than EXPECT_EQ.
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInfinity = std::numeric_limits<double>::infinity();

// T appears only in the return type, so callers have to name it. Parse and decode errors pass
// through to the caller.
template <typename T> T decodeText(const char *text)
{
    return json::decode<T>(json::parse(QByteArray(text)));
}

template <typename T> QByteArray encodeText(const T &value)
{
    return json::encode(json::encodeValue(value));
}

// Runs `decode` and checks that it fails with `kind` at `path` (and, when given, with
// exactly `description`).
inline void expectDecodeError(const std::function<void()> &decode, json::DecodeError::Kind kind, const QString &path,
    const std::optional<QString> &description = std::nullopt)
{
    // The callable runs inside this try block, so callers wrap parsing and decoding in a lambda.
    // An exception of another type is not caught here.
    try {
        decode();
        ADD_FAILURE() << "expected a decode error at " << path.toStdString();
    } catch (const json::DecodeError &error) {
        EXPECT_EQ(error.kind(), kind) << error.what();
        EXPECT_EQ(error.codingPath(), path) << error.what();
        if (description) {
            EXPECT_EQ(error.debugDescription(), *description);
        }
    }
}

} // namespace ombrix::model::test
