#pragma once
// How a synchronisation wire record and its store entity correspond, written
// once for every pair instead of member by member at each call site.
//
// A wire member fills the entity column of the same name, with these
// exceptions, and nothing else:
//   - the renames in `renamedMembers` below (userAccount's userEmail is the
//     account's email, ...; an empty column name means "not stored");
//   - a member named <prefix>_<Entity>EntityKey that has no column of its own
//     fills the entity's relationship to <Entity> (zirv_ -> ZIRV_,
//     user_ -> User_, ops_ -> Ops_); a relationship the store never sets (the
//     video links) takes nothing;
//   - a text member whose column is a date goes through the caller's date
//     reader (and the date writer on the way back);
//   - a whole-number member whose column is a Boolean is true when not 0.
// Entity columns that no wire member names (local-only download attributes,
// transferStatus) are left to the store.
//
// The correspondence is worked out once per pair on first use;
// `mappingProblems` lists every member it could not place, so that a record
// or entity that drifts apart fails a test instead of losing a value.

#include "backend/wire/WireRecord.h"
#include "store/EntityModel.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace zirv::sync {

struct RenamedMember {
    std::string_view record;
    std::string_view member;
    std::string_view column; // empty: the member is not stored
};

inline constexpr RenamedMember renamedMembers[] = {
    {"userAccount", "userEmail", "email"},
    {"userAccount", "statusCode", "status"},
    {"userAccount", "accessToken", ""}, // the token comes only from log-in
    {"userPurchaseHistory", "productID", "productId"},
};

enum class Conversion {
    none,  // not stored
    same,  // the same type on both sides
    flag,  // whole number <-> Boolean
    date,  // text <-> date, through the caller's reader and writer
};

struct MemberSlot {
    int column = -1;
    Conversion conversion = Conversion::none;
};

namespace detail {

template <class T>
constexpr std::optional<ValueType> wireValueType()
{
    if constexpr (std::is_same_v<T, int16_t>)
        return ValueType::I16;
    else if constexpr (std::is_same_v<T, int32_t>)
        return ValueType::I32;
    else if constexpr (std::is_same_v<T, int64_t>)
        return ValueType::I64;
    else if constexpr (std::is_same_v<T, float>)
        return ValueType::F32;
    else if constexpr (std::is_same_v<T, QString>)
        return ValueType::Text;
    else if constexpr (std::is_same_v<T, QUuid>)
        return ValueType::Uuid;
    else
        return std::nullopt;
}

// Places one member; appends to `problems` when it cannot.
MemberSlot placeMember(std::string_view record, std::string_view member, std::optional<ValueType> wireType,
                       const EntityDecl& entity, std::vector<std::string>& problems);

// The columns of `entity` that none of `places` fills, leaving out what the
// store keeps itself (local-only attributes, transferStatus, relationships
// never set, relationships taken from an attribute that is filled).
std::vector<std::string> unfilledColumns(const EntityDecl& entity, const MemberSlot* places, size_t count);

} // namespace detail

// The places of every member of wire record W in entity E, in member order.
template <class W, class E>
struct MemberMap {
    static constexpr size_t count = std::tuple_size_v<decltype(wire::tableOf<W>().members)>;
    std::array<MemberSlot, count> places {};
    std::vector<std::string> problems;
    // Entity columns no member fills (beside those the store keeps itself).
    std::vector<std::string> unfilled;

    static const MemberMap& get()
    {
        static const MemberMap map = [] {
            MemberMap m;
            constexpr auto table = wire::tableOf<W>();
            size_t i = 0;
            std::apply(
                [&](const auto&... members) {
                    ((m.places[i++] = detail::placeMember(
                          table.name, members.name,
                          detail::wireValueType<std::decay_t<decltype(std::declval<W>().*(members.pointer))>>(),
                          E::decl(), m.problems)),
                     ...);
                },
                table.members);
            m.unfilled = detail::unfilledColumns(E::decl(), m.places.data(), m.places.size());
            return m;
        }();
        return map;
    }
};

// Every member of W that has no place in E (empty when the pair is sound).
template <class W, class E>
const std::vector<std::string>& mappingProblems()
{
    return MemberMap<W, E>::get().problems;
}

template <class W, class E>
const std::vector<std::string>& unfilledColumns()
{
    return MemberMap<W, E>::get().unfilled;
}

// Reads a wire date text; none when it does not convert.
using DateReader = std::optional<QDateTime> (*)(const QString& text);
// Writes a stored date as wire text.
using DateWriter = QString (*)(const QDateTime& date);

// The entity record of a wire record. A date that does not convert leaves its
// column empty and is named in `badDates` (member name and text), so that the
// caller can skip the record, fall back or report it.
struct DateProblem {
    std::string_view member;
    QString text;
};

namespace detail {

// One wire value into its column, and one column into its wire value. They
// depend only on the value's type, not on the record, so that every record
// pair shares the few of them there are.
template <class T, class V>
void fillTypedColumn(std::optional<T>* column, const V& value, std::string_view member, DateReader readDate,
                std::vector<DateProblem>* badDates)
{
    if constexpr (std::is_same_v<T, V>) {
        *column = value;
    } else if constexpr (std::is_same_v<T, IntFlag> && std::is_integral_v<V>) {
        *column = IntFlag(value != 0);
    } else if constexpr (std::is_same_v<T, QDateTime> && std::is_same_v<V, QString>) {
        if (auto date = readDate ? readDate(value) : std::nullopt)
            *column = std::move(*date);
        else if (badDates)
            badDates->push_back({member, value});
    }
}

template <class V>
void fillColumn(const FieldRef& ref, const V& value, std::string_view member, DateReader readDate,
                std::vector<DateProblem>* badDates)
{
    std::visit([&](auto* column) { fillTypedColumn(column, value, member, readDate, badDates); }, ref);
}

// False when the column holds nothing or nothing the wire can carry.
template <class V, class T>
bool fillWireValueOf(V& value, const std::optional<T>* column, DateWriter writeDate)
{
    if (!column->has_value())
        return false;
    if constexpr (std::is_same_v<T, V>) {
        value = **column;
        // A number the wire cannot carry would make the whole request
        // unwritable: the record waits instead.
        if constexpr (std::is_floating_point_v<V>)
            return bool(std::isfinite(value));
        return true;
    } else if constexpr (std::is_same_v<T, IntFlag> && std::is_integral_v<V>) {
        value = (*column)->value ? 1 : 0;
        return true;
    } else if constexpr (std::is_same_v<T, QDateTime> && std::is_same_v<V, QString>) {
        value = writeDate(**column);
        return !value.isEmpty();
    } else {
        return false;
    }
}

template <class V>
bool fillWireValue(V& value, const FieldRef& ref, DateWriter writeDate)
{
    return std::visit([&](auto* column) { return fillWireValueOf(value, column, writeDate); }, ref);
}

} // namespace detail

template <class E, class W>
E toEntity(const W& wireRecord, DateReader readDate, std::vector<DateProblem>* badDates = nullptr)
{
    E entity {};
    const auto& map = MemberMap<W, E>::get();
    const auto refs = fieldRefs(entity);
    size_t i = 0;
    std::apply(
        [&](const auto&... members) {
            const auto fill = [&](std::string_view name, const auto& value) {
                const MemberSlot slot = map.places[i++];
                if (slot.column >= 0)
                    detail::fillColumn(refs[static_cast<size_t>(slot.column)], value, name, readDate, badDates);
            };
            (fill(members.name, wireRecord.*(members.pointer)), ...);
        },
        wire::tableOf<W>().members);
    return entity;
}

// The wire record of an entity record; none when the record lacks a value the
// wire record needs (its key, a text, a date, a related record) or holds a
// number the wire cannot carry (NaN, infinity).
template <class W, class E>
std::optional<W> toWire(const E& entity, DateWriter writeDate)
{
    W wireRecord {};
    const auto& map = MemberMap<W, E>::get();
    const auto refs = fieldRefs(const_cast<E&>(entity));
    bool complete = true;
    size_t i = 0;
    std::apply(
        [&](const auto&... members) {
            const auto fill = [&](auto& value) {
                const MemberSlot slot = map.places[i++];
                if (slot.column >= 0 && complete)
                    complete = detail::fillWireValue(value, refs[static_cast<size_t>(slot.column)], writeDate);
            };
            (fill(wireRecord.*(members.pointer)), ...);
        },
        wire::tableOf<W>().members);
    if (!complete)
        return std::nullopt;
    return wireRecord;
}

} // namespace zirv::sync
