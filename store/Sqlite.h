#pragma once
// A thin layer over the SQLite C API: one connection, statements prepared
// once and cached, an RAII transaction that rolls back unless committed.
//
// A connection belongs to one thread at a time (the context that owns it);
// nothing here locks.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <functional>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace zirv::sql {

// Dates are stored as milliseconds since 1970 UTC.
int64_t toStoredDate(const QDateTime& date);
QDateTime fromStoredDate(int64_t milliseconds);

class Statement;

// Fails the N-th save (counting from 1) once; for tests that prove a failed
// save loses nothing else. Shared by every connection of one store.
struct FaultHook {
    std::atomic<int> failSaveCountdown {0};

    // True when this save is the one to fail.
    bool takeFailure();
};

class Database {
public:
    struct Options {
        bool readOnly = false;
        bool create = false;
        int busyTimeoutMs = 10000;
        FaultHook* faults = nullptr;
        // Above zero: PRAGMA max_page_count for this connection.
        int64_t maxPageCount = 0;
    };

    // Opens and configures a connection (WAL, busy time-out, foreign keys).
    // Answers none with `error` set when the file cannot be opened as a store.
    static std::unique_ptr<Database> open(const QString& path, const Options& options,
                                          QString* error);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // The cached statement for `sql`, reset and unbound; an invalid statement
    // when it cannot be prepared.
    Statement prepare(std::string_view sql);
    bool exec(const char* sql);
    QString lastError() const;
    int64_t changes() const;
    sqlite3* handle() const { return m_db; }
    FaultHook* faults() const { return m_faults; }
    int transactionDepth() const { return m_depth; }

    // Held by a group whose transaction could not begin (another writer kept
    // the store locked past the busy time-out), so that the saves meant for
    // it fail instead of committing one by one outside it.
    void holdFailedGroup() { m_failedGroup = true; }
    void releaseFailedGroup() { m_failedGroup = false; }

private:
    friend class Transaction;
    // Runs BEGIN/COMMIT/ROLLBACK, or a SAVEPOINT verb naming savepoint `level`.
    bool control(const char* verb, int level);
    // True when the transaction our open Transactions belong to can no
    // longer be trusted: SQLite ended it by itself, or a save inside it failed
    // for want of storage rather than for its own data. Stays true until the
    // outermost of them has ended.
    bool transactionFailed();
    void leaveTransaction();
    Database(sqlite3* db, FaultHook* faults) : m_db(db), m_faults(faults) {}

    sqlite3* m_db;
    FaultHook* m_faults;
    int m_depth = 0;
    bool m_failed = false;
    bool m_failureReported = false; // a store failure was printed in this transaction
    // A group whose transaction could not begin is open: saves begin nothing.
    bool m_failedGroup = false;
    struct Cached {
        sqlite3_stmt* stmt = nullptr;
        bool inUse = false;
    };
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view> {}(text); }
    };
    std::unordered_map<std::string, Cached, Hash, std::equal_to<>> m_cache;
};

// A prepared statement borrowed from the connection's cache. Binding is by
// position (1-based). The statement is reset when this handle goes away.
class Statement {
public:
    Statement() = default;
    // `inUse` is the cache's flag for a cached statement; null for a
    // statement of its own, finalised with this handle.
    Statement(sqlite3_stmt* stmt, bool* inUse) : m_stmt(stmt), m_inUse(inUse) {}
    ~Statement();
    Statement(Statement&& other) noexcept
        : m_stmt(std::exchange(other.m_stmt, nullptr)), m_inUse(std::exchange(other.m_inUse, nullptr))
    {
    }
    Statement& operator=(Statement&&) = delete;

    bool isValid() const { return m_stmt != nullptr; }

    void bindNull(int index);
    void bind(int index, int64_t value);
    void bind(int index, double value);
    void bind(int index, const QString& value);
    void bind(int index, const QUuid& value);
    void bind(int index, const QDateTime& value);

    enum class Step { row, done, error };
    Step step();
    // Steps to the end; answers false on error.
    bool run();

    bool isNull(int column) const;
    int64_t int64(int column) const;
    double real(int column) const;
    QString text(int column) const;
    QUuid uuid(int column) const;
    QDateTime date(int column) const;

    sqlite3_stmt* handle() const { return m_stmt; }

private:
    sqlite3_stmt* m_stmt = nullptr;
    bool* m_inUse = nullptr;
};

// Begins a write transaction (BEGIN IMMEDIATE, so two writers wait for each
// other through the busy time-out rather than fail), or a savepoint when one
// is already open on the connection. Rolls back unless committed.
//
// When SQLite rolls the whole transaction back by itself (disk full, I/O
// error, out of memory), or a savepoint is rolled back because its statement
// failed for such a reason (SQLite may then undo only that statement and
// keep the transaction), the enclosing transaction has failed: every commit
// still to come answers false and no new savepoint begins until the outermost
// transaction has ended, so nothing is written outside the transaction the
// caller believes it is in, and a group is never committed without a save it
// was promised. A save refused for its own data (a constraint, e.g. a missing
// relationship target) fails alone.
class Transaction {
public:
    explicit Transaction(Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    bool isActive() const { return m_active; }
    // The save: answers false (and rolls back) when the commit fails or the
    // fault hook fails it.
    bool commit();
    void rollback();

private:
    Database& m_db;
    bool m_active = false;
    int m_level = 0;
};

} // namespace zirv::sql
