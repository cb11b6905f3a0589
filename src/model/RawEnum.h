#pragma once

#include <QLatin1String>
#include <QString>

#include <array>
#include <cstddef>
#include <optional>
#include <type_traits>

// String raw values of the model's enumerations.
//
// An enumeration lists its raw strings in declaration order by specialising
// RawNames<E> with `static constexpr std::array kValues{...}`; rawValue(),
// fromRawValue() and allCases() then come from the templates below (found by
// argument-dependent lookup, also for enumerations nested in a model struct).
// Matching is exact and case-sensitive over the whole string; nothing is trimmed.
namespace ombrix::model {

template <typename E> struct RawNames;

template <typename E>
concept RawEnum = std::is_enum_v<E> && requires
{
    RawNames<E>::kValues;
};

template <RawEnum E> QString rawValue(E value)
{
    const auto index = static_cast<std::size_t>(value);
    const auto &names = RawNames<E>::kValues;
    return index < names.size() ? QString::fromLatin1(names[index]) : QString();
}

template <RawEnum E> std::optional<E> fromRawValue(const QString &raw, std::type_identity<E>)
{
    const auto &names = RawNames<E>::kValues;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (raw == QLatin1String(names[i]))
            return static_cast<E>(i);
    }
    return std::nullopt;
}

// model::fromRawValue<CursorVisualStyle>(text): the case whose raw string is exactly `raw`.
template <RawEnum E> std::optional<E> fromRawValue(const QString &raw)
{
    return fromRawValue(raw, std::type_identity<E> {});
}

// Every case in declaration order.
template <RawEnum E> constexpr auto allCases()
{
    constexpr std::size_t count = RawNames<E>::kValues.size();
    std::array<E, count> cases {};
    for (std::size_t i = 0; i < count; ++i)
        cases[i] = static_cast<E>(i);
    return cases;
}

} // namespace ombrix::model
