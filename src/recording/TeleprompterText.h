#pragma once

#include <QString>

namespace ombrix::recording {

inline constexpr auto kTeleprompterPlaceholder = "Paste your script here.";
// A run of this many characters without a space or a separator gets a break
// opportunity after it.
inline constexpr int kTeleprompterMaximumRun = 28;

// The text the teleprompter shows for `script`: trimmed, the placeholder when
// nothing is left, else with break opportunities in long runs.
QString teleprompterDisplayText(const QString &script);

// `text` with a zero-width space after every `maximumRun` characters that follow
// each other without whitespace or one of - / \ _ . , : ; (a character is counted
// whole, surrogate pairs included). Unchanged for a maximum below 1.
QString insertingBreakOpportunities(const QString &text, int maximumRun);

} // namespace ombrix::recording
