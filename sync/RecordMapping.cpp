/*
 * Works out, one wire member at a time, which column of a store entity the member fills and how
 * its value is converted, and reports the columns that no member fills. placeMember first tries a
 * rename from renamedMembers, then a column of the same name, then a link column whose target
 * matches the entity named inside an EntityKey member. Each failure is appended to problems as
 * "record.member -> entity: reason". unfilledColumns then takes the resulting slots and lists the
 * remaining columns that the store does not fill itself.
 */
#include "RecordMapping.h"

#include <algorithm>
#include <cstring>

namespace zirv::sync::detail {

namespace {

constexpr std::string_view keySuffix = "EntityKey";

// "zirv_ContainerBlockEntityKey" -> "ZIRV_ContainerBlock"; empty when the
// name does not follow the pattern.
std::string targetEntityOf(std::string_view member)
{
    if (!member.ends_with(keySuffix))
        return {};
    member.remove_suffix(keySuffix.size());
    static constexpr std::pair<std::string_view, std::string_view> prefixes[] = {
        {"zirv_", "ZIRV_"}, {"user_", "User_"}, {"ops_", "Ops_"}};
    for (const auto& [wirePrefix, entityPrefix] : prefixes) {
        if (member.starts_with(wirePrefix))
            return std::string(entityPrefix) + std::string(member.substr(wirePrefix.size()));
    }
    // A name that has the suffix but none of the three prefixes yields empty, which placeMember
    // reports as a missing column.
    return {};
}

std::optional<Conversion> conversionBetween(ValueType wire, ValueType column)
{
    if (wire == column)
        return Conversion::same;
    // Any of the three integer widths maps onto a Boolean column. No other pair of differing types
    // converts, so a float member over an integer column is a problem.
    if (column == ValueType::Flag && (wire == ValueType::I16 || wire == ValueType::I32 || wire == ValueType::I64))
        return Conversion::flag;
    if (column == ValueType::Date && wire == ValueType::Text)
        return Conversion::date;
    return std::nullopt;
}

} // namespace

MemberSlot placeMember(std::string_view record, std::string_view member, std::optional<ValueType> wireType,
                       const EntityDecl& entity, std::vector<std::string>& problems)
{
    // Each problem returns an empty slot (column -1, conversion none). The member is then skipped
    // when records are converted, while its text stays in the list for tests.
    const auto problem = [&](const std::string& why) {
        problems.push_back(std::string(record) + "." + std::string(member) + " -> " + entity.name + ": " + why);
        return MemberSlot {};
    };
    if (!wireType)
        return problem("the member is not a plain value");

    std::string columnName(member);
    // The loop does not stop at the first match, so if the table named the same record and member
    // twice, the last entry would win.
    for (const RenamedMember& rename : renamedMembers) {
        if (rename.record == record && rename.member == member) {
            if (rename.column.empty())
                return MemberSlot {}; // deliberately not stored
            columnName = std::string(rename.column);
        }
    }

    // A column carrying the member's own name always wins; the EntityKey relationship rule is
    // tried only when no such column exists.
    int column = entity.columnIndex(columnName.c_str());
    if (column < 0) {
        const std::string target = targetEntityOf(member);
        if (target.empty())
            return problem("no column of that name");
        for (size_t i = 0; i < entity.columns.size(); ++i) {
            const ColumnDecl& c = entity.columns[i];
            // Only the first link column whose target matches is taken. The null check on c.target
            // comes before the comparison with the text.
            if (c.kind == ColumnKind::link && c.target && target == c.target) {
                if (c.rule == LinkRule::neverSet)
                    return MemberSlot {}; // the store never sets this relationship
                column = static_cast<int>(i);
                break;
            }
        }
        if (column < 0)
            return problem("no column or relationship to " + target);
    }
    // However the column was found, a local-only column and a type mismatch are still reported
    // here.
    const ColumnDecl& c = entity.columns[static_cast<size_t>(column)];
    if (c.kind == ColumnKind::localOnly)
        return problem("the column is local-only");
    const std::optional<Conversion> conversion = conversionBetween(*wireType, c.type);
    if (!conversion)
        return problem(std::string("the column ") + c.name + " has another type");
    return MemberSlot {column, *conversion};
}

std::vector<std::string> unfilledColumns(const EntityDecl& entity, const MemberSlot* places, size_t count)
{
    // The vector is indexed by column, so each slot's column must lie inside entity.columns. Empty
    // slots (column -1) mark nothing.
    std::vector<bool> filled(entity.columns.size(), false);
    for (size_t i = 0; i < count; ++i)
        if (places[i].column >= 0)
            filled[static_cast<size_t>(places[i].column)] = true;
    std::vector<std::string> unfilled;
    for (size_t i = 0; i < entity.columns.size(); ++i) {
        const ColumnDecl& c = entity.columns[i];
        if (filled[i] || c.kind == ColumnKind::localOnly || std::strcmp(c.name, "transferStatus") == 0
            || c.rule == LinkRule::neverSet)
            continue;
        // A link that has a source attribute counts as filled when that attribute is filled, since
        // the relationship is taken from it.
        if (c.kind == ColumnKind::link && c.source) {
            const int source = entity.columnIndex(c.source);
            if (source >= 0 && filled[static_cast<size_t>(source)])
                continue;
        }
        unfilled.emplace_back(c.name);
    }
    return unfilled;
}

} // namespace zirv::sync::detail
