/*
 * Wraps the SQLite C API for the server. Database::open creates the file with owner-only
 * permissions, applies kSchema and converts two older layouts, then hands out Statement objects
 * that prepare one SQL text, bind by 1-based position and read the current row's columns. A failed
 * prepare leaves the statement null, so step and run answer false instead of touching it. The
 * change-counter sequence is one row of the meta table, advanced by nextSequence and raised by
 * raiseSequenceTo. Transaction opens BEGIN IMMEDIATE and rolls back in its destructor unless
 * commit ran first.
 */
#include "devserver/Database.h"

#include "devserver/ServerState.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace zirv::devserver {

namespace {

// Every user-data record is kept as its wire text beside the columns the
// server selects and orders on. Access tokens and application keys are kept
// as their SHA-256 only.
constexpr const char* kSchema = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA synchronous = NORMAL;
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value INTEGER NOT NULL);
INSERT OR IGNORE INTO meta (key, value) VALUES ('schemaVersion', 1), ('sequence', 0);
CREATE TABLE IF NOT EXISTS accounts (
    id INTEGER PRIMARY KEY,
    email TEXT NOT NULL UNIQUE COLLATE NOCASE,
    salt BLOB NOT NULL,
    passwordHash BLOB NOT NULL,
    iterations INTEGER NOT NULL,
    regionCode TEXT NOT NULL,
    languageCode TEXT NOT NULL,
    whenCreated TEXT NOT NULL,
    subscriptionExpiry TEXT NOT NULL,
    totalDataStored REAL NOT NULL DEFAULT 0,
    updateRecord INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS accessTokens (
    tokenHash TEXT PRIMARY KEY,
    accountId INTEGER NOT NULL REFERENCES accounts(id)
);
CREATE TABLE IF NOT EXISTS applicationKeys (
    keyId TEXT PRIMARY KEY,
    keyName TEXT NOT NULL,
    keyHash TEXT NOT NULL,
    capabilities TEXT NOT NULL,
    expirationTimestamp INTEGER
);
CREATE TABLE IF NOT EXISTS ownedFiles (
    accountId INTEGER NOT NULL,
    mediaType INTEGER NOT NULL,
    hashCode TEXT NOT NULL,
    fileGuidName TEXT NOT NULL,
    fileSize INTEGER NOT NULL,
    PRIMARY KEY (accountId, mediaType, hashCode)
);
CREATE TABLE IF NOT EXISTS userRecords (
    accountId INTEGER NOT NULL,
    tableId INTEGER NOT NULL,
    entityKey TEXT NOT NULL,
    updateRecord INTEGER NOT NULL,
    body TEXT NOT NULL,
    PRIMARY KEY (accountId, tableId, entityKey)
);
CREATE INDEX IF NOT EXISTS userRecordsByCounter ON userRecords (accountId, tableId, updateRecord);
CREATE TABLE IF NOT EXISTS buckets (
    bucketId TEXT PRIMARY KEY,
    bucketName TEXT NOT NULL UNIQUE,
    bucketType TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS bucketSettings (
    bucketId TEXT PRIMARY KEY,
    bucketInfo TEXT NOT NULL DEFAULT '{}',
    corsRules TEXT NOT NULL DEFAULT '[]',
    lifecycleRules TEXT NOT NULL DEFAULT '[]',
    revision INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS fileVersions (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    bucketId TEXT NOT NULL,
    fileName TEXT NOT NULL,
    fileId TEXT NOT NULL UNIQUE,
    action TEXT NOT NULL,
    contentLength INTEGER NOT NULL,
    contentSha1 TEXT NOT NULL,
    contentType TEXT NOT NULL,
    fileInfo TEXT NOT NULL,
    uploadTimestamp INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS fileVersionsByName ON fileVersions (bucketId, fileName, seq);
CREATE TABLE IF NOT EXISTS largeFileParts (
    fileId TEXT NOT NULL,
    partNumber INTEGER NOT NULL,
    contentLength INTEGER NOT NULL,
    contentSha1 TEXT NOT NULL,
    uploadTimestamp INTEGER NOT NULL,
    PRIMARY KEY (fileId, partNumber)
);
)sql";

} // namespace

// The length is passed explicitly, so the SQL view need not be null-terminated. On failure the
// error is printed and m_stmt stays null, which step and run check before doing anything.
Statement::Statement(sqlite3* db, std::string_view sql)
    : m_db(db)
{
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &m_stmt, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite prepare failed: %s\n", sqlite3_errmsg(db));
        m_stmt = nullptr;
    }
}

// sqlite3_finalize accepts a null statement, so a failed prepare needs no separate case here.
Statement::~Statement()
{
    sqlite3_finalize(m_stmt);
}

Statement& Statement::bind(int index, int64_t value)
{
    sqlite3_bind_int64(m_stmt, index, value);
    return *this;
}

Statement& Statement::bind(int index, double value)
{
    sqlite3_bind_double(m_stmt, index, value);
    return *this;
}

// SQLITE_TRANSIENT makes SQLite copy the bytes at bind time, so the view may point at a temporary,
// such as the sha256Hex result in open, that is gone before the statement steps.
Statement& Statement::bind(int index, std::string_view text)
{
    sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
}

// Copied at bind time for the same reason as text; the buffer may be released as soon as this
// returns.
Statement& Statement::bindBlob(int index, const void* data, size_t size)
{
    sqlite3_bind_blob(m_stmt, index, data, static_cast<int>(size), SQLITE_TRANSIENT);
    return *this;
}

// Both SQLITE_DONE and an error answer false, so a while (step()) loop stops on either; only an
// error is logged.
bool Statement::step()
{
    if (!m_stmt)
        return false;
    const int rc = sqlite3_step(m_stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        std::fprintf(stderr, "sqlite step failed: %s\n", sqlite3_errmsg(m_db));
    return rc == SQLITE_ROW;
}

// Steps past any rows the statement yields, for example one with RETURNING, and answers true only
// when it reaches SQLITE_DONE.
bool Statement::run()
{
    if (!m_stmt)
        return false;
    int rc;
    while ((rc = sqlite3_step(m_stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE)
        std::fprintf(stderr, "sqlite step failed: %s\n", sqlite3_errmsg(m_db));
    return rc == SQLITE_DONE;
}

// Column indices count from 0, unlike bind positions, which count from 1.
int64_t Statement::integer(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

double Statement::real(int column) const
{
    return sqlite3_column_double(m_stmt, column);
}

// Read as a blob so embedded zero bytes survive and the length is exact; a NULL column comes back
// as an empty string.
std::string Statement::text(int column) const
{
    const auto* data = sqlite3_column_blob(m_stmt, column);
    const int size = sqlite3_column_bytes(m_stmt, column);
    return data ? std::string(static_cast<const char*>(data), static_cast<size_t>(size)) : std::string();
}

Database::~Database()
{
    sqlite3_close(m_db);
}

// Used by open to detect the tables of older data folders.
bool Database::hasTable(const char* name)
{
    auto query = prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    query.bind(1, std::string_view(name));
    return query.step();
}

std::string Database::open(const std::filesystem::path& file)
{
    // The file and its -wal and -shm companions (which SQLite creates with
    // the file's own mode) are the user's alone; files of an earlier run are
    // tightened.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return "cannot create " + file.string();
    ::fchmod(fd, 0600);
    ::close(fd);
    // O_CREAT's 0600 only applies to a newly created file and is narrowed by the umask, hence the
    // fchmod above. The companions may not exist yet, and a failing chmod is ignored.
    for (const char* suffix : {"-wal", "-shm"})
        ::chmod((file.string() + suffix).c_str(), 0600);
    // The error text is read from the connection handle, which the destructor closes either way.
    if (sqlite3_open(file.c_str(), &m_db) != SQLITE_OK)
        return sqlite3_errmsg(m_db);
    // With another connection holding the write lock, statements retry for up to five seconds
    // before failing as busy.
    sqlite3_busy_timeout(m_db, 5000);
    char* error = nullptr;
    // kSchema holds several statements, run in order; the IF NOT EXISTS and INSERT OR IGNORE forms
    // make rerunning it on an existing file change nothing.
    if (sqlite3_exec(m_db, kSchema, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string text = error ? error : "schema failed";
        sqlite3_free(error);
        return text;
    }
    // A data folder from before access tokens were kept as hashes: each one
    // is hashed, so that the sessions of that time stay valid.
    if (hasTable("tokens")) {
        // The rows are collected and the reading statement finished when its scope ends, so no
        // read is still open on tokens when it is dropped.
        std::vector<std::pair<std::string, int64_t>> tokens;
        {
            auto query = prepare("SELECT upper(token), accountId FROM tokens");
            while (query.step())
                tokens.emplace_back(query.text(0), query.integer(1));
        }
        exec("BEGIN IMMEDIATE");
        // INSERT OR IGNORE skips a hash already present instead of stopping the loop.
        for (const auto& [token, accountId] : tokens)
            prepare("INSERT OR IGNORE INTO accessTokens (tokenHash, accountId) VALUES (?1, ?2)")
                .bind(1, sha256Hex(token))
                .bind(2, accountId)
                .run();
        // If the drop fails, COMMIT is not attempted; the rollback undoes the inserts and leaves
        // tokens in place, so the next open tries the conversion again.
        if (!exec("DROP TABLE tokens") || !exec("COMMIT")) {
            exec("ROLLBACK");
            return "the access tokens could not be converted";
        }
        // The plaintext pages are not left in the file's free space or its
        // write-ahead log.
        exec("VACUUM");
        // TRUNCATE copies the log back into the file and cuts the -wal file to zero length.
        exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    // A data folder from before file versions kept one file per name.
    if (hasTable("storedFiles") &&
        sqlite3_exec(m_db,
                     "INSERT OR IGNORE INTO fileVersions (bucketId, fileName, fileId, action, contentLength, "
                     "contentSha1, contentType, fileInfo, uploadTimestamp) SELECT bucketId, fileName, fileId, "
                     "'upload', contentLength, contentSha1, contentType, fileInfo, uploadTimestamp FROM storedFiles "
                     "ORDER BY uploadTimestamp; DROP TABLE storedFiles;",
                     nullptr, nullptr, &error) != SQLITE_OK) {
        // Each copied row becomes an 'upload' version; ORDER BY gives earlier uploads the smaller
        // seq, and INSERT OR IGNORE skips a fileId already in fileVersions. The two statements run
        // without a transaction, so if the drop fails storedFiles remains and the next open
        // repeats the copy.
        std::string text = error ? error : "migration failed";
        sqlite3_free(error);
        return text;
    }
    return {};
}

// Copied into a std::string because sqlite3_exec needs null-terminated text. Errors are logged and
// reported as false.
bool Database::exec(std::string_view sql)
{
    const std::string text(sql);
    char* error = nullptr;
    if (sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite exec failed: %s\n", error ? error : "?");
        sqlite3_free(error);
        return false;
    }
    return true;
}

// The rowid of the most recent successful INSERT on this connection.
int64_t Database::lastInsertId() const
{
    return sqlite3_last_insert_rowid(m_db);
}

// Rows changed by the most recent INSERT, UPDATE or DELETE on this connection.
int Database::changes() const
{
    return sqlite3_changes(m_db);
}

// RETURNING yields the incremented value in the same statement: on a fresh file the first call
// answers 1, and after raiseSequenceTo(500) the next answers 501. If no row comes back the answer
// is 0.
int64_t Database::nextSequence()
{
    auto update = prepare("UPDATE meta SET value = value + 1 WHERE key = 'sequence' RETURNING value");
    return update.step() ? update.integer(0) : 0;
}

// max keeps the sequence from moving backward: raising to 300 while it stands at 450 leaves 450.
void Database::raiseSequenceTo(int64_t value)
{
    prepare("UPDATE meta SET value = max(value, ?1) WHERE key = 'sequence'").bind(1, value).run();
}

// BEGIN IMMEDIATE takes the write lock at once, so a transaction that writes later does not hit a
// busy error midway while upgrading a read lock.
Transaction::Transaction(Database& db)
    : m_db(db)
{
    m_db.exec("BEGIN IMMEDIATE");
}

// Reached without commit on an early return or an exception, undoing everything since BEGIN.
Transaction::~Transaction()
{
    if (!m_done)
        m_db.exec("ROLLBACK");
}

// Once m_done is set, the destructor issues no ROLLBACK.
void Transaction::commit()
{
    m_db.exec("COMMIT");
    m_done = true;
}

} // namespace zirv::devserver
