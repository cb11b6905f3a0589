#pragma once

#include "api/ShareBackendConfig.h"

#include <QString>

#include <optional>

namespace ombrix {
class UserDefaults;
}

// The plain pieces of the sharing settings: the setup script of the user's own
// Supabase project, and the upload limit's stepper.
namespace ombrix::settings {

// A table name the script may name as it stands: [A-Za-z_][A-Za-z0-9_]{0,62}.
bool isPlainTableName(const QString &name);
// A bucket name the script's comment line may hold: [A-Za-z0-9._-]+.
bool isPlainBucketName(const QString &name);

// The script that prepares a Supabase project for sharing: the share table in the
// public schema with row level security and the anon policies the share client and
// unsharing rely on, then two comment lines asking for the public storage bucket. An
// empty table is "kova_exports", an empty bucket "kova-exports"; the names go in as
// they stand. Nothing when either name is not plain (a quote, a space or a line break
// would change what the script does).
std::optional<QString> customSupabaseSetupSQL(const QString &table, const QString &bucket);

inline const QString kSetupSQLCopied = QStringLiteral("Setup SQL copied.");
inline const QString kSetupSQLRefused
    = QStringLiteral("Failed · the table and bucket names may hold only letters, digits and _ (bucket also . and -).");

// The upload limit a share through `mode` applies, in MB of 1,048,576 bytes, as the
// share clients read it from `defaults`: the stored value (capped at 512 for the
// hosted service), and while none is stored 512 for the hosted service and 48 for a
// Supabase project or an own backend. What the stepper shows and steps from.
double appliedUploadLimitMB(api::ShareBackendMode mode, const UserDefaults &defaults);

// The upload limit's stepper, in MB: 10 to 512 in steps of 5.
inline constexpr double kUploadLimitMinimumMB = 10;
inline constexpr double kUploadLimitMaximumMB = 512;
inline constexpr double kUploadLimitStepMB = 5;
// One step up (+1) or down (-1) from `value`, held to the range; a value that is not a
// number steps from the default.
double steppedUploadLimit(double value, int direction);
// "Share upload fallback limit: " + the whole part + " MB" ("—" for a value that is
// not finite).
QString uploadLimitLabel(double value);

} // namespace ombrix::settings
