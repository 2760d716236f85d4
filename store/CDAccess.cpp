/*
 * Derives the SQL of each declared entity once, keeps it per declaration, and supplies the
 * binding, row-reading, fetching and writing helpers the per-entity access classes call. buildSql
 * turns an EntityDecl into an EntitySql; allSql builds them all on first use and then points each
 * link column at its target's EntitySql. bindField and readRow move values between the optional
 * members a FieldRef points to and statement positions or result columns. fetchRows streams result
 * rows to a callback, runWrite runs one statement in its own transaction, and storeRecord upserts
 * one record in a transaction after checking its required links.
 */
#include "CDAccess.h"

#include <unordered_map>

namespace zirv::access {

namespace {

std::string quoted(const char* name)
{
    return std::string("\"") + name + "\"";
}

// Every statement is built from the columns in declaration order, so column i is bound at position
// i + 1 in insert and upsert; for columns A, B the list is "A", "B" (quoted) and the placeholders
// are "?, ?".
EntitySql buildSql(const EntityDecl& decl)
{
    EntitySql s;
    s.decl = &decl;
    const std::string table = quoted(decl.name);
    std::string columns;
    std::string placeholders;
    for (const ColumnDecl& column : decl.columns) {
        if (!columns.empty()) {
            columns += ", ";
            placeholders += ", ";
        }
        columns += quoted(column.name);
        placeholders += "?";
    }
    s.select = "SELECT " + columns + " FROM " + table;
    // A negative index marks an entity without that column; the upsert below is then left empty
    // and storeRecord refuses to write.
    s.keyIndex = decl.columnIndex("entityKey");
    s.transferIndex = decl.columnIndex("transferStatus");
    s.byKey = s.select + " WHERE entityKey = ? LIMIT 1";
    s.idByKey = "SELECT id FROM " + table + " WHERE entityKey = ?";
    s.exists = "SELECT 1 FROM " + table + " WHERE entityKey = ?";
    s.latest = "SELECT updateRecord FROM " + table + " ORDER BY updateRecord DESC LIMIT 1";
    s.insert = "INSERT INTO " + table + " (" + columns + ") VALUES (" + placeholders + ")";
    std::string sets;
    for (size_t i = 0; i < decl.columns.size(); ++i) {
        const ColumnDecl& column = decl.columns[i];
        // The key, local-only columns and relationships never set are left out of the update;
        // updateColumns keeps the indexes of the columns that remain, in the order their
        // placeholders appear.
        if (static_cast<int>(i) == s.keyIndex || column.kind == ColumnKind::localOnly
            || column.rule == LinkRule::neverSet)
            continue;
        if (!sets.empty())
            sets += ", ";
        sets += quoted(column.name) + " = ?";
        s.updateColumns.push_back(static_cast<int>(i));
    }
    s.update = "UPDATE " + table + " SET " + sets + " WHERE id = ?";
    // DO UPDATE copies each excluded value, the one the insert tried to write, so an existing row
    // keeps its key, its local-only columns and its never-set links; ON CONFLICT (entityKey) needs
    // a unique constraint on entityKey in the schema.
    if (s.keyIndex >= 0) {
        std::string excluded;
        for (int column : s.updateColumns) {
            if (!excluded.empty())
                excluded += ", ";
            excluded += quoted(decl.columns[column].name) + " = excluded." + quoted(decl.columns[column].name);
        }
        s.upsert = s.insert + " ON CONFLICT (entityKey) DO UPDATE SET " + excluded;
    }
    s.byTransferStatus = s.select + " WHERE transferStatus = ? ORDER BY updateRecord";
    // Uploaded sets transferStatus 1 (in step) with the backend's updateRecord; rejected sets 3;
    // pending records are stored with 2.
    s.markUploaded = "UPDATE " + table + " SET transferStatus = 1, updateRecord = ? WHERE entityKey = ?";
    s.markRejected = "UPDATE " + table + " SET transferStatus = 3 WHERE entityKey = ?";
    s.deleteAll = "DELETE FROM " + table;
    s.deleteByKey = "DELETE FROM " + table + " WHERE entityKey = ?";
    // One entry per column: the index of the column named as its source, or -1 when it has none.
    for (const ColumnDecl& column : decl.columns)
        s.sourceIndex.push_back(column.source ? decl.columnIndex(column.source) : -1);
    return s;
}

const std::unordered_map<const EntityDecl*, EntitySql>& allSql()
{
    // Built once, on the first call. The second pass runs only after every entry exists, so a link
    // to an entity declared later still finds its target.
    static const std::unordered_map<const EntityDecl*, EntitySql> all = [] {
        std::unordered_map<const EntityDecl*, EntitySql> map;
        for (const EntityDecl* decl : EntityModel::entities())
            map.emplace(decl, buildSql(*decl));
        for (auto& [decl, s] : map) {
            for (const ColumnDecl& column : decl->columns) {
                const EntityDecl* target =
                    column.kind == ColumnKind::link ? EntityModel::find(column.target) : nullptr;
                s.linkTargets.push_back(target ? &map.at(target) : nullptr);
            }
        }
        return map;
    }();
    return all;
}

bool isNull(const FieldRef& field)
{
    return std::visit([](auto* member) { return !member->has_value(); }, field);
}

// The value a local-only column gets on insert: dates the distant past, floats 0.0, text and UUIDs
// NULL, every other type integer 0.
void bindDefault(sql::Statement& stmt, int position, ValueType type)
{
    switch (type) {
    case ValueType::Date:
        stmt.bind(position, distantPast());
        break;
    case ValueType::F32:
        stmt.bind(position, 0.0);
        break;
    case ValueType::Text:
    case ValueType::Uuid:
        stmt.bindNull(position);
        break;
    default:
        stmt.bind(position, int64_t {0});
        break;
    }
}

} // namespace

const EntitySql& sqlFor(const EntityDecl& decl)
{
    // at throws std::out_of_range for a declaration not listed by EntityModel::entities().
    return allSql().at(&decl);
}

// An empty optional binds NULL; IntFlag is stored as 0 or 1, float widened to double, other
// integers as int64, and text, UUIDs and dates bound as they are.
void bindField(sql::Statement& stmt, int position, const FieldRef& field)
{
    std::visit(
        [&](auto* member) {
            if (!member->has_value()) {
                stmt.bindNull(position);
                return;
            }
            using T = std::decay_t<decltype(**member)>;
            const T& value = **member;
            if constexpr (std::is_same_v<T, IntFlag>)
                stmt.bind(position, int64_t {value.value ? 1 : 0});
            else if constexpr (std::is_same_v<T, float>)
                stmt.bind(position, double {value});
            else if constexpr (std::is_integral_v<T>)
                stmt.bind(position, int64_t {value});
            else
                stmt.bind(position, value);
        },
        field);
}

// Field i is read from result column i, so the field list must follow the column order of the
// entity's select.
void readRow(sql::Statement& stmt, std::span<const FieldRef> fields)
{
    for (size_t i = 0; i < fields.size(); ++i) {
        const int column = static_cast<int>(i);
        std::visit(
            [&](auto* member) {
                using T = typename std::decay_t<decltype(*member)>::value_type;
                // NULL empties the member; otherwise the reader is picked at compile time from the
                // member's type, and a type not listed is read as a date.
                if (stmt.isNull(column)) {
                    member->reset();
                } else if constexpr (std::is_same_v<T, IntFlag>) {
                    *member = IntFlag(stmt.int64(column) != 0);
                } else if constexpr (std::is_same_v<T, float>) {
                    *member = static_cast<float>(stmt.real(column));
                } else if constexpr (std::is_integral_v<T>) {
                    *member = static_cast<T>(stmt.int64(column));
                } else if constexpr (std::is_same_v<T, QString>) {
                    *member = stmt.text(column);
                } else if constexpr (std::is_same_v<T, QUuid>) {
                    *member = stmt.uuid(column);
                } else {
                    *member = stmt.date(column);
                }
            },
            fields[i]);
    }
}

// Answers false when there is no database, the statement does not prepare, or a step fails; rows
// handed to row before a failing step stay handed, so callers must drop them themselves.
bool fetchRows(StoreContext& context, const std::string& sql,
               const std::function<void(sql::Statement&)>& bind,
               const std::function<void(sql::Statement&)>& row)
{
    sql::Database* db = context.database();
    if (!db)
        return false;
    sql::Statement stmt = db->prepare(sql);
    if (!stmt.isValid())
        return false;
    if (bind)
        bind(stmt);
    for (;;) {
        switch (stmt.step()) {
        case sql::Statement::Step::row:
            row(stmt);
            break;
        case sql::Statement::Step::done:
            return true;
        case sql::Statement::Step::error:
            return false;
        }
    }
}

// An empty table, a NULL value and a failed query all answer 0.
int64_t latestUpdateRecord(StoreContext& context, const EntitySql& entity)
{
    int64_t marker = 0;
    fetchRows(context, entity.latest, {}, [&](sql::Statement& s) {
        if (!s.isNull(0))
            marker = s.int64(0);
    });
    return marker;
}

// 0 when the entity has no marker row or the query fails.
int64_t readMarker(StoreContext& context, const EntityDecl& entity)
{
    int64_t marker = 0;
    fetchRows(
        context, "SELECT updateRecord FROM ReadMarker WHERE entity = ?",
        [&](sql::Statement& s) { s.bind(1, QString::fromLatin1(entity.name)); },
        [&](sql::Statement& s) { marker = s.int64(0); });
    return marker;
}

bool advanceReadMarker(StoreContext& context, const EntityDecl& entity, int64_t updateRecord)
{
    // max keeps the marker from going back: with 50 stored, a call with 40 leaves 50, and a call
    // with 60 stores 60.
    return runWrite(context,
                    "INSERT INTO ReadMarker (entity, updateRecord) VALUES (?, ?) ON CONFLICT (entity) "
                    "DO UPDATE SET updateRecord = max(updateRecord, excluded.updateRecord)",
                    [&](sql::Statement& s) {
                        s.bind(1, QString::fromLatin1(entity.name));
                        s.bind(2, updateRecord);
                    })
        .has_value();
}

bool clearReadMarkers(StoreContext& context, EntityFamily family)
{
    for (const EntityDecl* entity : EntityModel::entities()) {
        if (entity->family != family)
            continue;
        // Stops at the first failure; markers deleted before it stay deleted, since each runWrite
        // commits on its own.
        if (!runWrite(context, "DELETE FROM ReadMarker WHERE entity = ?",
                      [&](sql::Statement& s) { s.bind(1, QString::fromLatin1(entity->name)); }))
            return false;
    }
    return true;
}

std::optional<int64_t> runWrite(StoreContext& context, const std::string& sql,
                                const std::function<void(sql::Statement&)>& bind)
{
    sql::Database* db = context.database();
    if (!db)
        return std::nullopt;
    sql::Transaction tx(*db);
    if (!tx.isActive())
        return std::nullopt;
    int64_t changed = 0;
    {
        sql::Statement stmt = db->prepare(sql);
        if (!stmt.isValid())
            return std::nullopt;
        if (bind)
            bind(stmt);
        if (!stmt.run())
            return std::nullopt;
        changed = db->changes();
    }
    if (!tx.commit())
        return std::nullopt;
    return changed;
}

bool storeRecord(StoreContext& context, const EntitySql& entity, std::span<const FieldRef> fields,
                 std::optional<int32_t> transferStatus)
{
    sql::Database* db = context.database();
    // Refused when there is no database, the entity has no entityKey column, or the record's key
    // is empty.
    if (!db || entity.keyIndex < 0 || isNull(fields[entity.keyIndex]))
        return false;
    const EntityDecl& decl = *entity.decl;
    sql::Transaction tx(*db);
    if (!tx.isActive())
        return false;

    // The value a column is written with: a link takes its source attribute
    // when it has one; transferStatus follows the pending flag.
    auto bindColumn = [&](sql::Statement& stmt, int position, int column) {
        // transferStatus is set from the argument only when one is given, which the access classes
        // do for user records alone.
        if (column == entity.transferIndex && transferStatus)
            stmt.bind(position, int64_t {*transferStatus});
        else if (entity.sourceIndex[column] >= 0)
            bindField(stmt, position, fields[entity.sourceIndex[column]]);
        else
            bindField(stmt, position, fields[column]);
    };

    // 1. Every required target must be named; that it exists is checked by
    //    the store itself: each relationship column is a foreign key to the
    //    target's entityKey, so a missing target fails the write below and
    //    nothing is stored.
    for (size_t i = 0; i < decl.columns.size(); ++i) {
        if (decl.columns[i].rule != LinkRule::required)
            continue;
        // The source column is checked when there is one, since that is the value bindColumn will
        // write.
        const int source = entity.sourceIndex[i] >= 0 ? entity.sourceIndex[i] : static_cast<int>(i);
        if (isNull(fields[source]))
            return false;
    }

    // 2.-4. The upsert by key in one statement: a new record gets every
    //    value (local-only attributes empty: 0, distant past; relationships
    //    never set stay empty); an existing one gets every value except its
    //    local-only attributes and the relationships never set.
    {
    sql::Statement upsert = db->prepare(entity.upsert);
    if (!upsert.isValid())
        return false;
    for (size_t i = 0; i < decl.columns.size(); ++i) {
        const ColumnDecl& column = decl.columns[i];
        // Position i + 1 matches column i in the insert's column list.
        const int position = static_cast<int>(i) + 1;
        // Local-only columns get defaults and never-set links NULL on insert; neither is in DO
        // UPDATE, so an existing row keeps its own values.
        if (column.kind == ColumnKind::localOnly)
            bindDefault(upsert, position, column.type);
        else if (column.rule == LinkRule::neverSet)
            upsert.bindNull(position);
        else
            bindColumn(upsert, position, static_cast<int>(i));
    }
    // A failed write, for example a foreign key whose target is missing, returns without
    // committing.
    if (!upsert.run())
        return false;
    } // the statement is reset before the save
    // 5. The save.
    return tx.commit();
}

} // namespace zirv::access
