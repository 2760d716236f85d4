/*
 * Reads and writes the single account record and the separately kept keyring name through plain
 * SQL on the caller's StoreContext. Reads take the lowest-id User_Account row. storeAccount and
 * updateAccount both go through writeAccount, which finds that row and then either updates it or
 * inserts one, inside one transaction. The keyring name lives in its own KeychainAccount table at
 * id 1, and keychainAccount falls back to the account's email when that table yields no name.
 */
#include "CDUser_Account.h"

#include "store/CDAccess.h"

namespace zirv {

namespace {

// Built on the first call as a function-local static, which C++ initialises once even across
// threads. It is the entity's generated select, narrowed to the lowest-id row.
const std::string& selectAccount()
{
    static const std::string sql = access::sqlFor(User_Account::decl()).select + " ORDER BY id LIMIT 1";
    return sql;
}

// Writes the record in one transaction; `token` is written only when set.
bool writeAccount(StoreContext& context, const std::optional<std::optional<QUuid>>& token,
                  const AccountValues& values, bool mayCreate)
{
    sql::Database* db = context.database();
    if (!db)
        return false;
    // The row is saved only by the commit at the end; every earlier return of false comes before
    // it.
    sql::Transaction tx(*db);
    if (!tx.isActive())
        return false;
    std::optional<int64_t> id;
    {
        // The same lowest-id row that currentAccount reads, so a store holding several account
        // rows writes to the one it shows.
        sql::Statement find = db->prepare("SELECT id FROM User_Account ORDER BY id LIMIT 1");
        switch (find.step()) {
        case sql::Statement::Step::row:
            id = find.int64(0);
            break;
        case sql::Statement::Step::done:
            break;
        // A failed lookup ends the write with false rather than going on to insert a second
        // record.
        case sql::Statement::Step::error:
            return false;
        }
    }
    // Only updateAccount gets here with mayCreate false. With no record it reports success and
    // returns before any write or commit.
    if (!id && !mayCreate)
        return true; // nothing to update; nothing saved
    // For example, updateAccount with a record of id 4 takes the second UPDATE, which leaves
    // accessToken as stored and matches ?13 = 4. storeAccount on an empty store takes the INSERT,
    // whose parameters stop at ?12.
    const char* sql = id
        ? (token ? "UPDATE User_Account SET whenCreated = ?1, subscriptionExpiry = ?2, indicatorFlag = ?3, "
                   "email = ?4, userName = ?5, userNamePublic = ?6, userMobile = ?7, totalDataStored = ?8, "
                   "totalPaid = ?9, status = ?10, updateRecord = ?11, accessToken = ?12 WHERE id = ?13"
                 : "UPDATE User_Account SET whenCreated = ?1, subscriptionExpiry = ?2, indicatorFlag = ?3, "
                   "email = ?4, userName = ?5, userNamePublic = ?6, userMobile = ?7, totalDataStored = ?8, "
                   "totalPaid = ?9, status = ?10, updateRecord = ?11 WHERE id = ?13")
        : "INSERT INTO User_Account (whenCreated, subscriptionExpiry, indicatorFlag, email, userName, "
          "userNamePublic, userMobile, totalDataStored, totalPaid, status, updateRecord, accessToken) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";
    {
        sql::Statement stmt = db->prepare(sql);
        if (!stmt.isValid())
            return false;
        stmt.bind(1, values.whenCreated);
        stmt.bind(2, values.subscriptionExpiry);
        stmt.bind(3, int64_t {values.indicatorFlag});
        stmt.bind(4, values.email);
        stmt.bind(5, values.userName);
        stmt.bind(6, values.userNamePublic);
        stmt.bind(7, values.userMobile);
        // The float and int32 fields are widened to double and int64 before binding.
        stmt.bind(8, double {values.totalDataStored});
        stmt.bind(9, double {values.totalPaid});
        stmt.bind(10, int64_t {values.status});
        stmt.bind(11, values.updateRecord);
        // From storeAccount the outer optional is always set, so a none token writes NULL into the
        // column. From updateAccount it is empty, and the UPDATE text chosen above leaves
        // accessToken out.
        if (token && *token)
            stmt.bind(12, **token);
        else
            stmt.bindNull(12);
        if (id)
            stmt.bind(13, *id);
        if (!stmt.run())
            return false;
    }
    return tx.commit();
}

} // namespace

std::optional<User_Account> CDUser_Account::currentAccount(StoreContext& context) const
{
    std::optional<User_Account> account;
    // With LIMIT 1 the callback runs at most once, so account stays none when no row is read.
    access::fetchRows(context, selectAccount(), {}, [&](sql::Statement& s) {
        User_Account record;
        access::readRow(s, fieldRefs(record));
        account = std::move(record);
    });
    return account;
}

std::optional<QUuid> CDUser_Account::currentAccessToken(StoreContext& context) const
{
    const std::optional<User_Account> account = currentAccount(context);
    if (!account)
        return noUserAccessToken;
    return account->accessToken;
}

bool CDUser_Account::storeAccount(StoreContext& context, const std::optional<QUuid>& accessToken,
                                  const AccountValues& values) const
{
    // The optional<QUuid> converts to an engaged outer optional, so the token column is written
    // even when accessToken is none.
    return writeAccount(context, accessToken, values, true);
}

bool CDUser_Account::updateAccount(StoreContext& context, const AccountValues& values) const
{
    // An empty outer optional keeps the stored token, and mayCreate false means no record is ever
    // made here.
    return writeAccount(context, std::nullopt, values, false);
}

std::optional<int64_t> CDUser_Account::latestUpdateRecord(StoreContext& context) const
{
    std::optional<int64_t> marker;
    // A NULL marker reads as 0. No record gives none, so callers can tell an empty store from a
    // record that has never been updated.
    access::fetchRows(context, "SELECT updateRecord FROM User_Account ORDER BY updateRecord DESC LIMIT 1", {},
                      [&](sql::Statement& s) { marker = s.isNull(0) ? 0 : s.int64(0); });
    return marker;
}

namespace {

// Reads the kept name into `name`; false when the read fails.
bool readKeychainAccount(StoreContext& context, std::optional<QString>& name)
{
    return access::fetchRows(context, "SELECT name FROM KeychainAccount WHERE id = 1", {},
                             [&](sql::Statement& s) { name = s.text(0); });
}

} // namespace

std::optional<QString> CDUser_Account::keptKeychainAccount(StoreContext& context) const
{
    std::optional<QString> name;
    // The read's success is ignored: a failed read and a missing row both give none.
    readKeychainAccount(context, name);
    return name;
}

std::optional<QString> CDUser_Account::keychainAccount(StoreContext& context) const
{
    std::optional<QString> name;
    if (!readKeychainAccount(context, name))
        return std::nullopt;
    // A kept name wins even when it differs from the record's email. The email stands in only when
    // no name is kept and the email is non-empty.
    if (name)
        return name;
    const std::optional<User_Account> account = currentAccount(context);
    if (!account || !account->email || account->email->isEmpty())
        return std::nullopt;
    return account->email;
}

bool CDUser_Account::setKeychainAccount(StoreContext& context, const std::optional<QString>& name) const
{
    // Removing clears the whole table, not just row 1.
    if (!name)
        return access::runWrite(context, "DELETE FROM KeychainAccount", {}).has_value();
    // This write only ever touches row 1, the row both reads look up; a second call overwrites the
    // name.
    return access::runWrite(context, "INSERT OR REPLACE INTO KeychainAccount (id, name) VALUES (1, ?)",
                            [&](sql::Statement& s) { s.bind(1, *name); })
        .has_value();
}

// Both dates are distantPast, the counts are zero, and status 1 with the fixed email text is what
// the logged-out record carries.
AccountValues CDUser_Account::loggedOutValues()
{
    AccountValues values;
    values.whenCreated = distantPast();
    values.subscriptionExpiry = distantPast();
    values.indicatorFlag = 0;
    values.email = QStringLiteral("QW8653");
    values.totalDataStored = 0;
    values.totalPaid = 0;
    values.userName = QStringLiteral("");
    values.userNamePublic = QStringLiteral("");
    values.userMobile = QStringLiteral("");
    values.status = 1;
    values.updateRecord = 0;
    return values;
}

} // namespace zirv
