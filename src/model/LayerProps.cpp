#include "model/LayerProps.h"

#include "foundation/Geometry.h"

#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

namespace ombrix::model {

namespace {

constexpr std::size_t kPropertyCount = LayerProps::kKeys.size();
// Checks only that the lists are equally long; their order has to be kept in step by hand.
static_assert(std::tuple_size_v<decltype(std::declval<const LayerProps &>().tied())> == kPropertyCount);

template <typename T> bool sameValue(const T &a, const T &b)
{
    return a == b;
}
// The comparison QRectF brings is fuzzy, so rectangles get this overload instead of the template
// above.
bool sameValue(const QRectF &a, const QRectF &b)
{
    return exactlyEqual(a, b);
}

// Two absent values are equal, but an absent value differs from a present one even if that holds a
// default.
template <typename T> bool sameOptional(const std::optional<T> &a, const std::optional<T> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || sameValue(*a, *b);
}

template <typename T> size_t hashValue(const T &value, size_t seed)
{
    return qHashMulti(seed, value);
}
size_t hashValue(const QRectF &rect, size_t seed)
{
    // Rectangles with the same standardized form hash alike.
    const QRectF r = standardized(rect);
    return qHashMulti(seed, r.x(), r.y(), r.width(), r.height());
}

template <typename T> size_t hashOptional(const std::optional<T> &value, size_t seed)
{
    // Presence goes in first, so an absent value and a present zero feed the hash differently.
    seed = qHashMulti(seed, value.has_value());
    return value ? hashValue(*value, seed) : seed;
}

template <std::size_t... I> bool equalAll(const LayerProps &a, const LayerProps &b, std::index_sequence<I...>)
{
    const auto ta = a.tied();
    const auto tb = b.tied();
    return (sameOptional(std::get<I>(ta), std::get<I>(tb)) && ...);
}

// Each result seeds the next step, so the hash depends on the order of the properties.
template <std::size_t... I> size_t hashAll(const LayerProps &props, size_t seed, std::index_sequence<I...>)
{
    const auto t = props.tied();
    ((seed = hashOptional(std::get<I>(t), seed)), ...);
    return seed;
}

template <std::size_t... I> bool anyPresent(const LayerProps &props, std::index_sequence<I...>)
{
    const auto t = props.tied();
    return (std::get<I>(t).has_value() || ...);
}

} // namespace

// A property that is present counts even when it holds a default value.
bool LayerProps::isEmpty() const
{
    return !anyPresent(*this, std::make_index_sequence<kPropertyCount> {});
}

bool operator==(const LayerProps &a, const LayerProps &b)
{
    return equalAll(a, b, std::make_index_sequence<kPropertyCount> {});
}

size_t qHash(const LayerProps &props, size_t seed) noexcept
{
    return hashAll(props, seed, std::make_index_sequence<kPropertyCount> {});
}

} // namespace ombrix::model

namespace ombrix::json {

namespace {

using model::LayerProps;
constexpr std::size_t kCount = LayerProps::kKeys.size();

QString keyAt(std::size_t index)
{
    return QString::fromLatin1(LayerProps::kKeys[index]);
}

template <typename T> QJsonValue encodeProperty(const T &value)
{
    return JsonCodec<T>::encode(value);
}

// An absent property writes no key at all, so empty properties encode to an empty object.
template <std::size_t... I> void encodeAll(const LayerProps &props, QJsonObject &object, std::index_sequence<I...>)
{
    const auto t = props.tied();
    ((std::get<I>(t) ? void(object.insert(keyAt(I), encodeProperty(*std::get<I>(t)))) : void()), ...);
}

template <std::size_t... I> void decodeAll(const ObjectReader &reader, LayerProps &props, std::index_sequence<I...>)
{
    // The tuple refers to the fields of props, so assigning to its entries fills props itself. The
    // type to read for each key comes from the field's own optional.
    auto t = props.tied();
    ((std::get<I>(t)
         = reader.optional<typename std::remove_reference_t<decltype(std::get<I>(t))>::value_type>(keyAt(I))),
        ...);
}

} // namespace

LayerProps JsonCodec<LayerProps>::decode(const QJsonValue &value, const QString &path)
{
    const ObjectReader reader(value, path);
    LayerProps props;
    decodeAll(reader, props, std::make_index_sequence<kCount> {});
    return props;
}

QJsonValue JsonCodec<LayerProps>::encode(const LayerProps &props)
{
    QJsonObject object;
    encodeAll(props, object, std::make_index_sequence<kCount> {});
    return object;
}

} // namespace ombrix::json
