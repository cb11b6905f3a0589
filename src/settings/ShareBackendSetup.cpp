/*
 * Builds the Supabase setup script and does the arithmetic of the upload limit stepper. The two
 * name checks guard the script, because the names are pasted into its text without quoting. For
 * the limit, appliedUploadLimitMB gives the starting value, steppedUploadLimit moves it and
 * uploadLimitLabel words it. Nothing here stores a value.
 */
#include "settings/ShareBackendSetup.h"

#include "share/clients/HostedAPIShareClient.h"
#include "share/clients/ShareRecord.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace ombrix::settings {

bool isPlainTableName(const QString &name)
{
    // The anchors \A and \z cover the whole text, whereas $ would also accept a name followed by a
    // line break. One leading character plus up to 62 more gives 63, PostgreSQL's usual limit for
    // an identifier.
    static const QRegularExpression plain(QStringLiteral("\\A[A-Za-z_][A-Za-z0-9_]{0,62}\\z"));
    return plain.match(name).hasMatch();
}

bool isPlainBucketName(const QString &name)
{
    static const QRegularExpression plain(QStringLiteral("\\A[A-Za-z0-9._-]+\\z"));
    return plain.match(name).hasMatch();
}

std::optional<QString> customSupabaseSetupSQL(const QString &table, const QString &bucket)
{
    // Defaults are filled in before the check, because both patterns reject an empty name.
    const QString t = table.isEmpty() ? QStringLiteral("kova_exports") : table;
    const QString b = bucket.isEmpty() ? QStringLiteral("kova-exports") : bucket;
    if (!isPlainTableName(t) || !isPlainBucketName(b))
        return std::nullopt;
    return QStringLiteral("-- Ombrix custom Supabase setup\ncreate table if not exists public.") + t
        + QStringLiteral(" (\n  id uuid primary key,\n  title text,\n  video_url text not null,\n"
                         "  video_path text not null,\n  sidecar_url text,\n  duration double precision,\n"
                         "  width integer,\n  height integer,\n  export_kind text,\n"
                         "  visibility text default 'public',\n  permission text default 'comment',\n"
                         "  created_at timestamptz not null default now()\n);\n\nalter table public.")
        + t + QStringLiteral(" enable row level security;\n\ncreate policy \"Ombrix public read shares\"\non public.")
        + t
        + QStringLiteral("\nfor select\nto anon\nusing (visibility = 'public');\n\n"
                         "create policy \"Ombrix anon create shares\"\non public.")
        + t
        + QStringLiteral("\nfor insert\nto anon\nwith check (true);\n\n"
                         "create policy \"Ombrix anon delete shares\"\non public.")
        + t + QStringLiteral("\nfor delete\nto anon\nusing (true);\n\n-- Create a public Storage bucket named \"") + b
        + QStringLiteral("\" in the Supabase dashboard.\n-- Add Storage policies that allow anon "
                         "INSERT/SELECT/DELETE on objects in that bucket.");
}

double appliedUploadLimitMB(api::ShareBackendMode mode, const UserDefaults &defaults)
{
    const std::int64_t bytes = mode == api::ShareBackendMode::hosted ? share::hostedMaxUploadBytes(defaults)
                                                                     : share::maxShareUploadBytes(defaults);
    // Dividing as double keeps fractions of a megabyte: 1,572,864 bytes give 1.5.
    return double(bytes) / 1'048'576.0;
}

double steppedUploadLimit(double value, int direction)
{
    // NaN is replaced first because std::clamp would pass it through.
    const double from = std::isnan(value) ? kUploadLimitMaximumMB : value;
    // Clamping can shorten a step: 510 up gives 512, and 12 down gives 10.
    return std::clamp(from + direction * kUploadLimitStepMB, kUploadLimitMinimumMB, kUploadLimitMaximumMB);
}

QString uploadLimitLabel(double value)
{
    // Truncating first stops number() from rounding, so 47.9 shows as 47. Adding 0.0 turns the
    // negative zero that -0.4 truncates to into plain zero.
    const QString shown = std::isfinite(value) ? QString::number(std::trunc(value) + 0.0, 'f', 0) : QStringLiteral("—");
    return QStringLiteral("Share upload fallback limit: ") + shown + QStringLiteral(" MB");
}

} // namespace ombrix::settings
