/*
 * Serves a development HTTP backend in which each entry of the operation table becomes a POST
 * route under /api/. Each route reads a size-capped JSON body, checks it against the declared
 * input record, lets the fault injector delay, fail or alter the reply, and otherwise dispatches
 * by name to a handler. Handlers share one database guarded by the state's mutex: they resolve the
 * request's access token to an account through the stored token hash, then read or write accounts,
 * user records, owned files and the catalogue. User records are paged by per-table change counters
 * that the client sends back as markers, and user-record writes draw fresh counters from the
 * database sequence. A separate set of /control/ routes, gated on a secret header, reads and
 * changes the fault settings and the catalogue.
 */
#include "devserver/Backend.h"

#include "devserver/WireRecords.h"

#include <BuildValues.h>
#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <unordered_map>

namespace zirv::devserver {

namespace {

using json = nlohmann::json;

// Codes placed in a status record's statusCode. The hashcode and registerFile handlers answer with
// kAlreadyOwned or kNotOwned instead of kSuccess, and a successful registration also reports
// kAlreadyOwned.
constexpr int kSuccess = 1;
constexpr int kFailure = 2; // any failing code other than the named ones
constexpr int kAlreadyOwned = 3;
constexpr int kNotOwned = 4;
constexpr int kAuthenticationFailed = 21;
constexpr int kAccountExists = 26;

// name is both the route suffix and the dispatch key in answer(); input and output name the wire
// records that checkRecord validates and defaultRecord builds.
struct Operation {
    std::string_view name;
    std::string_view input;
    std::string_view output;
};

// install registers one route per entry, and every handler looks its own entry up here by name, so
// a renamed operation must change in both places. The output name also decides how statusAnswer
// shapes an error answer.
constexpr Operation kOperations[] = {
    {"zirvAccountLogin", "accountLoginInput", "accountLoginOutput"},
    {"zirvAccountCreate", "accountCreateInput", "accountCreateOutput"},
    {"zirvAccountChangePassword", "accountChangePasswordInput", "commonStatus"},
    {"zirvDefinedStructureChangesRead", "zirvChangesInput", "zirvChangesOutput"},
    {"zirvUserStructureChangesRead", "userStructureChangesInput", "userStructureDownloadChangesOutput"},
    {"zirvUserStructureForceDownload", "userStructureForceDownloadInput", "userStructureDownloadChangesOutput"},
    {"zirvUserStructureChangesUpdate", "userStructureUpdatesInput", "userStructureUploadChangesOutput"},
    {"zirvUserAudioHashcode", "userStructureAudioHashcodeInput", "userStructureAudioHashcodeOutput"},
    {"zirvUserChoreographyHashcode", "userStructureChoreographyHashcodeInput", "userStructureChoreographyHashcodeOutput"},
    {"zirvUserAudioCreate", "userStructureAudioCreateInput", "userStructureAudioCreateOutput"},
    {"zirvUserChoreographyCreate", "userStructureChoreographyCreateInput", "userStructureChoreographyCreateOutput"},
};

// Linear search over the small table; an unknown name yields nullptr, which answer() turns into an
// empty object. Handlers dereference the result directly, using names that are present in the
// table.
const Operation* findOperation(std::string_view name)
{
    for (const auto& op : kOperations)
        if (op.name == name)
            return &op;
    return nullptr;
}

// id is the number the client sends as syncIdentifier or tableIdentifier, list is the key of the
// answer array, and record names the wire record that canonicalCopy keeps.
struct UserTable {
    int id;
    std::string_view list;
    std::string_view record;
};

// User tables by number; 51 (the account) is built from the accounts table.
constexpr UserTable kUserTables[] = {
    {51, "listUser_Account", "userAccount"},
    {54, "listUser_Configuration", "userConfiguration"},
    {52, "listUser_PlaylistDefinition", "userPlaylistDefinition"},
    {53, "listUser_PlaylistContent", "userPlaylistContent"},
    {55, "listUser_ClassHistory", "userClassHistory"},
    {56, "listUser_ClassHistoryContents", "userClassHistoryContents"},
    {59, "listUser_PurchaseHistory", "userPurchaseHistory"},
    {41, "listOps_UserAudio", "opsUserAudio"},
    {43, "listOps_UserChoreography", "opsUserChoreography"},
    {57, "listUser_ReportPlaylistCounts", "userReportPlaylistCounts"},
    {58, "listUser_ReportPlaylistTracks", "userReportPlaylistTracks"},
};

// Tables the client uploads and may ask for again, in upload order.
constexpr int kTwoWayTables[] = {54, 52, 53, 55, 56, 59};

// Order in which a read fills its page. Clients apply the lists in answer
// order, where class-history contents come before the owned tracks they point
// at; owned media are therefore paged before the contents, and contents wait
// for the next page when the page already carries owned tracks.
constexpr int kReadFillOrder[] = {54, 52, 53, 55, 59, 41, 43, 56, 57, 58};

// Returns nullptr for an id that is not listed. Every id in kReadFillOrder and kTwoWayTables is
// present in kUserTables, so lookups from those loops find an entry.
const UserTable* userTable(int id)
{
    for (const auto& t : kUserTables)
        if (t.id == id)
            return &t;
    return nullptr;
}

// forceDownload serves only these tables and silently skips any other identifier the client names.
bool isTwoWay(int id)
{
    return std::find(std::begin(kTwoWayTables), std::end(kTwoWayTables), id) != std::end(kTwoWayTables);
}

// Example: statusRecord(kSuccess, 3, true) gives statusCode 1, dataRecordsReturned 3,
// moreDataAvailable true, and databaseErrors with errorCode 0 and an empty message.
json statusRecord(int code, int returned = 0, bool more = false, int errorCode = 0,
                  const std::string& errorMessage = {})
{
    return {{"statusCode", code},
            {"dataRecordsReturned", returned},
            {"moreDataAvailable", more},
            {"databaseErrors", {{"errorCode", errorCode}, {"errorMessage", errorMessage}}}};
}

// The status of a request whose access token names no logged-in account.
json unknownTokenStatus()
{
    // Code 21 with no records. Most handlers wrap it with statusAnswer; changePassword returns it
    // bare because its output is commonStatus.
    return statusRecord(kAuthenticationFailed, 0, false, 0, "the access token is not valid");
}

// A complete answer of the operation carrying only a status.
json statusAnswer(const Operation& op, json status)
{
    // A commonStatus answer is the status object itself, with no wrapper around it.
    if (op.output == "commonStatus")
        return status;
    // Other outputs start from the output record's defaults, so the answer carries that record's
    // members next to the status.
    json answer = defaultRecord(op.output);
    // The login and create outputs also repeat statusCode at the top level, and it is copied here
    // so both places agree.
    if (op.output == "accountLoginOutput" || op.output == "accountCreateOutput")
        answer["statusCode"] = status["statusCode"];
    answer["status"] = std::move(status);
    return answer;
}

std::string tokenOf(const json& request)
{
    // The token goes through canonicalUuid before hashing, so it is hashed in the same form at
    // login and on every later request.
    return canonicalUuid(request["currentSecurity"]["accessToken"].get<std::string>());
}

// salt and hash hold raw bytes and are stored as blobs. The iteration count is kept per account,
// so verification reuses the count the hash was made with even if the configured count changes
// later.
struct PasswordHash {
    std::string salt;
    std::string hash;
    int iterations = 0;
};

// Derives 32 bytes with PBKDF2-HMAC-SHA256. The output is binary and may contain zero bytes, so it
// is held in a std::string sized up front rather than treated as text.
std::string pbkdf2(const std::string& password, const std::string& salt, int iterations)
{
    std::string out(32, '\0');
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                      iterations, EVP_sha256(), static_cast<int>(out.size()),
                      reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

PasswordHash hashPassword(const std::string& password, int iterations)
{
    PasswordHash h;
    // A fresh 16-byte random salt for each hash, so two accounts with the same password store
    // different hashes.
    h.salt.resize(16);
    RAND_bytes(reinterpret_cast<unsigned char*>(h.salt.data()), static_cast<int>(h.salt.size()));
    h.iterations = iterations;
    h.hash = pbkdf2(password, h.salt, iterations);
    return h;
}

bool verifyPassword(const std::string& password, const PasswordHash& stored)
{
    const auto candidate = pbkdf2(password, stored.salt, stored.iterations);
    // Lengths are compared first; CRYPTO_memcmp then takes the same time however many leading
    // bytes match.
    return candidate.size() == stored.hash.size() &&
           CRYPTO_memcmp(candidate.data(), stored.hash.data(), candidate.size()) == 0;
}

// Blanks around an address are typing slips, not part of it.
std::string trimmed(const std::string& text)
{
    // These are the six whitespace characters of the C locale, tested directly so the result does
    // not depend on the current locale.
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    size_t begin = 0, end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // Folds ASCII case byte by byte through unsigned char, so bytes outside ASCII must match
    // exactly. Strings of different lengths fail before any byte is compared.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// A copy holding exactly the declared members, UUIDs in upper case.
json canonicalCopy(std::string_view recordName, const json& record)
{
    // Client members that are not declared in the wire record are dropped, so a stored body holds
    // only the declared members.
    json copy = json::object();
    const auto* decl = findWireRecord(recordName);
    for (const auto& m : decl->members) {
        const std::string key(m.name);
        // UUID members are canonicalised so stored keys compare equal whatever case the client
        // sent; all other members are copied as sent.
        copy[key] = m.type == WireType::uuid ? json(canonicalUuid(record[key].get<std::string>())) : record[key];
    }
    return copy;
}

// Maps each syncIdentifier to the last updateRecord the client has seen. If an identifier appears
// twice, the later item wins. userRead treats a missing table as marker 0, which means send
// everything.
std::unordered_map<int, int64_t> markersOf(const json& changes)
{
    std::unordered_map<int, int64_t> markers;
    for (const auto& item : changes)
        markers[item["syncIdentifier"].get<int>()] = item["updateRecord"].get<int64_t>();
    return markers;
}

// Media type 2 selects the choreography bucket; any other value, including the 0 used for audio,
// selects the audio bucket.
const char* bucketOf(int mediaType)
{
    return mediaType == 2 ? zirv::build::bucketChoreography : zirv::build::bucketAudio;
}

} // namespace

// Only a reference is kept: the state must outlive this Backend, and the routes that install
// captures through this.
Backend::Backend(ServerState& state)
    : m_state(state)
{
}

void Backend::install(httplib::Server& server)
{
    for (const auto& op : kOperations) {
        // op is captured by reference to an entry of the static table, so it stays valid for the
        // life of the program. The content-reader overload receives the body in chunks, which lets
        // the size cap stop reading early.
        server.Post("/api/" + std::string(op.name), [this, &op](const httplib::Request&, httplib::Response& res,
                                                                  const httplib::ContentReader& reader) {
            auto& faults = m_state.faults;
            const std::string name(op.name);
            // Latency comes before the body is read or checked, so requests that are later
            // rejected are delayed too.
            faults.applyLatency(name);

            std::string body;
            bool tooLarge = false;
            const size_t limit = m_state.options.maxBodyBytes;
            // Returning false from the callback stops reading, and reader then reports failure as
            // well. That is why tooLarge is tested first: it gives the size message instead of the
            // generic one. Example: with limit 1000 and 800 bytes buffered, a 300-byte chunk makes
            // 1100 and stops the read.
            const bool complete = reader([&](const char* data, size_t length) {
                if (body.size() + length > limit) {
                    tooLarge = true;
                    return false;
                }
                body.append(data, length);
                return true;
            });
            if (tooLarge) {
                writeError(res, 400, "bad_request",
                           "the request body is larger than " + std::to_string(limit) + " bytes");
                return;
            }
            if (!complete) {
                writeError(res, 400, "bad_request", "the request body could not be read");
                return;
            }
            // The non-throwing parse: with allow_exceptions set to false, a syntax error yields a
            // discarded value rather than an exception.
            json request = json::parse(body, nullptr, false);
            if (request.is_discarded() || !request.is_object()) {
                writeError(res, 400, "bad_request", "the request body is not a JSON object");
                return;
            }
            // The request is checked against its declared input record here, before any handler
            // reads members with get<>.
            if (auto fault = checkRecord(op.input, request); !fault.empty()) {
                writeError(res, 400, "bad_request", std::string(op.input) + " " + fault);
                return;
            }

            // The stall happens after the body has been accepted and checked, just before the
            // answer is produced.
            if (faults.take(FaultKind::stall, name))
                faults.stall(name);
            int httpStatus = 200;
            json result;
            // An injected authentication failure takes precedence over the random failure; the
            // real handler runs only when neither fires.
            if (faults.take(FaultKind::auth21, name)) {
                result = statusAnswer(op, statusRecord(kAuthenticationFailed, 0, false, 0,
                                                       "injected authentication failure"));
            } else if (faults.rollFailure(name)) {
                // A random failure yields HTTP 500 and a body whose status is kFailure with
                // errorCode 500.
                httpStatus = 500;
                result = statusAnswer(op, statusRecord(kFailure, 0, false, 500, "injected failure"));
            } else {
                result = answer(name, request);
            }
            // This fault changes only the HTTP status; the body is still the real or injected
            // answer.
            if (faults.take(FaultKind::http500, name))
                httpStatus = 500;
            // The HTML page replaces the JSON body but keeps the HTTP status chosen above, so it
            // can combine with the http500 fault.
            if (faults.take(FaultKind::nonJson, name)) {
                res.status = httpStatus;
                res.set_content("<html><body><h1>503 Service Temporarily Unavailable</h1></body></html>",
                                "text/html");
                return;
            }
            writeJson(res, httpStatus, result);
        });
    }

    // Control requests change how the server behaves for every client, so
    // only whoever started it may make them: they carry the secret it
    // printed at start.
    const auto control = [this](auto handler) {
        // Wraps a handler in the secret check. An empty configured secret refuses every control
        // request, whatever header is sent.
        return [this, handler](const httplib::Request& req, httplib::Response& res) {
            const std::string& secret = m_state.options.controlSecret;
            if (secret.empty() || !equalSecrets(req.get_header_value(kControlHeader), secret)) {
                writeError(res, 403, "forbidden",
                           std::string("control requests need the server's secret in ") + kControlHeader);
                return;
            }
            handler(req, res);
        };
    };
    server.Get("/control/faults", control([this](const httplib::Request&, httplib::Response& res) {
        writeJson(res, 200, m_state.faults.describe());
    }));
    server.Post("/control/faults", control([this](const httplib::Request& req, httplib::Response& res) {
        // Only JSON syntax is checked here. faults.apply checks the meaning, and a non-empty
        // string it returns is the error message.
        json settings = json::parse(req.body, nullptr, false);
        if (settings.is_discarded()) {
            writeError(res, 400, "bad_request", "the settings are not JSON");
            return;
        }
        if (auto fault = m_state.faults.apply(settings); !fault.empty()) {
            writeError(res, 400, "bad_request", fault);
            return;
        }
        writeJson(res, 200, m_state.faults.describe());
    }));
    server.Get("/control/log", control([this](const httplib::Request&, httplib::Response& res) {
        writeJson(res, 200, m_state.faults.log());
    }));
    server.Get("/control/status", control([this](const httplib::Request&, httplib::Response& res) {
        writeJson(res, 200,
                  {{"backendUrl", m_state.backendUrl},
                   {"storageUrl", m_state.storageUrl},
                   {"catalogueSize", m_state.catalogue->size()},
                   {"pageSize", m_state.options.pageSize},
                   {"lastCatalogueCounter", m_state.catalogue->lastCounter()}});
    }));
    // Gives records of one catalogue table new change counters, as if edited.
    server.Post("/control/catalogue/touch", control([this](const httplib::Request& req, httplib::Response& res) {
        // The body must be an object with integer syncIdentifier and count members; any other
        // shape gets a 400 that shows the expected form.
        json body = json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object() || !body.contains("syncIdentifier") ||
            !body["syncIdentifier"].is_number_integer() || !body.contains("count") ||
            !body["count"].is_number_integer()) {
            writeError(res, 400, "bad_request", "expected {\"syncIdentifier\":N,\"count\":N}");
            return;
        }
        // The lock is held because the counter callback draws from the database sequence that
        // user-record writes also use.
        std::lock_guard lock(m_state.dbMutex);
        // Each touched record gets a new counter from that sequence, and the response reports how
        // many records changed.
        const int changed = m_state.catalogue->touch(body["syncIdentifier"].get<int>(), body["count"].get<int>(),
                                                     [this] { return m_state.db.nextSequence(); });
        writeJson(res, 200, {{"changed", changed}});
    }));
}

// Dispatches by operation name. An unknown name gives an empty object. The result is checked
// against the output record, but an incomplete answer is only logged to stderr and is still
// returned.
json Backend::answer(const std::string& operation, const json& request)
{
    const auto* op = findOperation(operation);
    if (!op)
        return json::object();
    json result;
    if (operation == "zirvAccountLogin")
        result = login(request);
    else if (operation == "zirvAccountCreate")
        result = createAccount(request);
    else if (operation == "zirvAccountChangePassword")
        result = changePassword(request);
    else if (operation == "zirvDefinedStructureChangesRead")
        result = catalogueRead(request);
    else if (operation == "zirvUserStructureChangesRead")
        result = userRead(request);
    else if (operation == "zirvUserStructureForceDownload")
        result = forceDownload(request);
    else if (operation == "zirvUserStructureChangesUpdate")
        result = userUpdate(request);
    else if (operation == "zirvUserAudioHashcode")
        result = hashcode(request, 0);
    else if (operation == "zirvUserChoreographyHashcode")
        result = hashcode(request, 2);
    else if (operation == "zirvUserAudioCreate")
        result = registerFile(request, 0);
    else if (operation == "zirvUserChoreographyCreate")
        result = registerFile(request, 2);
    if (auto fault = checkRecord(op->output, result); !fault.empty())
        std::fprintf(stderr, "internal: incomplete %s answer: %s\n", std::string(op->output).c_str(), fault.c_str());
    return result;
}

// Every caller in this file takes dbMutex before calling, because the lookup uses the shared
// connection. No matching hash gives nullopt; otherwise the first row's account id is returned.
std::optional<int64_t> Backend::accountForToken(const json& request)
{
    // Only the token's hash is stored: a copy of the database opens no account.
    auto query = m_state.db.prepare("SELECT accountId FROM accessTokens WHERE tokenHash = ?1");
    query.bind(1, sha256Hex(tokenOf(request)));
    if (!query.step())
        return std::nullopt;
    return query.integer(0);
}

// Builds the login output from the account row. A missing row gives a kFailure status answer with
// errorCode 404. Callers hold dbMutex.
json Backend::accountAnswer(int64_t accountId, const std::string& token)
{
    const auto* op = findOperation("zirvAccountLogin");
    json answer = defaultRecord(op->output);
    auto query = m_state.db.prepare(
        "SELECT email, whenCreated, subscriptionExpiry, totalDataStored, updateRecord FROM accounts WHERE id = ?1");
    query.bind(1, accountId);
    if (!query.step())
        return statusAnswer(*op, statusRecord(kFailure, 0, false, 404, "the account no longer exists"));
    const std::string email = query.text(0);
    const std::string name = email.substr(0, email.find('@'));
    answer["status"] = statusRecord(kSuccess, 1);
    answer["security"]["accessToken"] = token;
    answer["email"] = email;
    answer["indicatorFlag"] = 0;
    answer["userName"] = name;
    answer["userNamePublic"] = name;
    answer["userMobile"] = "";
    answer["subscriptionExpiry"] = query.text(2);
    // Stored in megabytes of 1,000,000 bytes, as registerFile adds it.
    answer["totalDataStored"] = query.real(3);
    answer["totalPaid"] = 0.0;
    answer["statusCode"] = kSuccess;
    answer["whenCreated"] = query.text(1);
    answer["updateRecord"] = query.integer(4);
    return answer;
}

// Reshapes the login answer into a userAccount record, renaming email to userEmail. Its
// updateRecord is the account's counter, which userRead compares with marker 51.
json Backend::userAccountRecord(int64_t accountId, const std::string& token)
{
    const json a = accountAnswer(accountId, token);
    json r = defaultRecord("userAccount");
    r["userEmail"] = a["email"];
    r["indicatorFlag"] = a["indicatorFlag"];
    r["userName"] = a["userName"];
    r["userNamePublic"] = a["userNamePublic"];
    r["userMobile"] = a["userMobile"];
    r["accessToken"] = token;
    r["subscriptionExpiry"] = a["subscriptionExpiry"];
    r["totalDataStored"] = a["totalDataStored"];
    r["totalPaid"] = a["totalPaid"];
    r["statusCode"] = kSuccess;
    r["whenCreated"] = a["whenCreated"];
    r["updateRecord"] = a["updateRecord"];
    return r;
}

// Checks the application secret, looks the account up by the trimmed address with an exact match,
// and verifies the password outside the lock. It then issues a new token; earlier tokens of the
// account are left in place.
json Backend::login(const json& request)
{
    const auto& op = *findOperation("zirvAccountLogin");
    if (request["securityToken"].get<std::string>() != m_state.options.applicationSecret)
        return statusAnswer(op, statusRecord(kAuthenticationFailed, 0, false, 0, "the application is not recognised"));
    const auto email = trimmed(request["securityEmail"].get<std::string>());
    const auto password = request["securityPassword"].get<std::string>();

    PasswordHash stored;
    int64_t accountId = 0;
    {
        std::lock_guard lock(m_state.dbMutex);
        auto query = m_state.db.prepare("SELECT id, salt, passwordHash, iterations FROM accounts WHERE email = ?1");
        query.bind(1, email);
        if (!query.step())
            return statusAnswer(op, statusRecord(kAuthenticationFailed, 0, false, 0, "e-mail or password not accepted"));
        accountId = query.integer(0);
        stored = {query.text(1), query.text(2), static_cast<int>(query.integer(3))};
    }
    // The slow hash runs outside the database lock.
    if (!verifyPassword(password, stored))
        return statusAnswer(op, statusRecord(kAuthenticationFailed, 0, false, 0, "e-mail or password not accepted"));

    std::lock_guard lock(m_state.dbMutex);
    // The raw token goes back to the client; only its SHA-256 hex digest is stored.
    const std::string token = randomUuid();
    m_state.db.prepare("INSERT INTO accessTokens (tokenHash, accountId) VALUES (?1, ?2)")
        .bind(1, sha256Hex(token))
        .bind(2, accountId)
        .run();
    return accountAnswer(accountId, token);
}

// Validates the address and password, checks for an existing account, hashes outside the lock,
// then inserts the account and its first token in one transaction.
json Backend::createAccount(const json& request)
{
    const auto& op = *findOperation("zirvAccountCreate");
    if (request["securityToken"].get<std::string>() != m_state.options.applicationSecret)
        return statusAnswer(op, statusRecord(kAuthenticationFailed, 0, false, 0, "the application is not recognised"));
    const auto email = trimmed(request["securityEmail"].get<std::string>());
    const auto password = request["securityPassword"].get<std::string>();
    const auto at = email.find('@');
    // The address must be at most 254 characters, with an '@' that is not first and at least one
    // character after it. "@b" fails on at == 0; "a@" has at 1 and size 2, so at + 1 >= size
    // fails.
    if (email.size() > 254 || at == std::string::npos || at == 0 || at + 1 >= email.size())
        return statusAnswer(op, statusRecord(kFailure, 0, false, 400, "the e-mail address is not valid"));
    if (password.empty())
        return statusAnswer(op, statusRecord(kFailure, 0, false, 400, "the password must not be empty"));

    {
        std::lock_guard lock(m_state.dbMutex);
        // This early check answers kAccountExists without paying for a hash; a concurrent
        // duplicate is still caught when the insert runs below.
        auto exists = m_state.db.prepare("SELECT 1 FROM accounts WHERE email = ?1");
        exists.bind(1, email);
        if (exists.step())
            return statusAnswer(op, statusRecord(kAccountExists, 0, false, 0, "an account with this e-mail address exists"));
    }
    // Hashing is slow, so it runs while no lock is held.
    const auto hash = hashPassword(password, m_state.options.pbkdf2Iterations);

    std::lock_guard lock(m_state.dbMutex);
    Transaction transaction(m_state.db);
    auto insert = m_state.db.prepare(
        "INSERT INTO accounts (email, salt, passwordHash, iterations, regionCode, languageCode, whenCreated, "
        "subscriptionExpiry, totalDataStored, updateRecord) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0, ?9)");
    // The expiry is one year ahead: 365 * 24 * 3600 = 31,536,000 seconds. updateRecord starts at a
    // fresh sequence value.
    insert.bind(1, email)
        .bindBlob(2, hash.salt.data(), hash.salt.size())
        .bindBlob(3, hash.hash.data(), hash.hash.size())
        .bind(4, static_cast<int64_t>(hash.iterations))
        .bind(5, request["userRegionCode"].get<std::string>())
        .bind(6, request["userLanguageCode"].get<std::string>())
        .bind(7, utcNowText())
        .bind(8, utcNowText(365LL * 24 * 3600))
        .bind(9, m_state.db.nextSequence());
    // A concurrent creation of the same address loses on the unique index.
    if (!insert.run())
        return statusAnswer(op, statusRecord(kAccountExists, 0, false, 0, "an account with this e-mail address exists"));
    // Read right after the account insert, before the token insert adds another row.
    const int64_t accountId = m_state.db.lastInsertId();
    const std::string token = randomUuid();
    m_state.db.prepare("INSERT INTO accessTokens (tokenHash, accountId) VALUES (?1, ?2)")
        .bind(1, sha256Hex(token))
        .bind(2, accountId)
        .run();
    transaction.commit();
    return accountAnswer(accountId, token);
}

// The output is commonStatus, so every path returns a bare status record. The address must match
// the token's account ignoring case, while login matches addresses exactly. Existing tokens,
// including the caller's, stay valid.
json Backend::changePassword(const json& request)
{
    const auto refused = [](const std::string& why) { return statusRecord(kAuthenticationFailed, 0, false, 0, why); };
    int64_t accountId = 0;
    PasswordHash stored;
    {
        std::lock_guard lock(m_state.dbMutex);
        auto account = accountForToken(request);
        if (!account)
            return unknownTokenStatus();
        accountId = *account;
        auto query = m_state.db.prepare("SELECT email, salt, passwordHash, iterations FROM accounts WHERE id = ?1");
        query.bind(1, accountId);
        if (!query.step())
            return refused("the account no longer exists");
        if (!equalsIgnoringCase(query.text(0), trimmed(request["securityEmail"].get<std::string>())))
            return refused("the e-mail address does not belong to the access token");
        stored = {query.text(1), query.text(2), static_cast<int>(query.integer(3))};
    }
    // The current password is verified outside the lock, using the salt and count read above.
    if (!verifyPassword(request["securityCurrentPassword"].get<std::string>(), stored))
        return refused("the current password is not correct");
    const auto newPassword = request["securityNewPassword"].get<std::string>();
    // Checked only after the current password passes, so a wrong current password is reported
    // first as code 21.
    if (newPassword.empty())
        return statusRecord(kFailure, 0, false, 400, "the new password must not be empty");
    const auto hash = hashPassword(newPassword, m_state.options.pbkdf2Iterations);
    std::lock_guard lock(m_state.dbMutex);
    // updateRecord is left unchanged, so a password change does not make userRead send the account
    // record again.
    m_state.db.prepare("UPDATE accounts SET salt = ?1, passwordHash = ?2, iterations = ?3 WHERE id = ?4")
        .bindBlob(1, hash.salt.data(), hash.salt.size())
        .bindBlob(2, hash.hash.data(), hash.hash.size())
        .bind(3, static_cast<int64_t>(hash.iterations))
        .bind(4, accountId)
        .run();
    return statusRecord(kSuccess);
}

// dbMutex is held only for the token check; the catalogue fill runs outside it.
json Backend::catalogueRead(const json& request)
{
    const auto& op = *findOperation("zirvDefinedStructureChangesRead");
    {
        std::lock_guard lock(m_state.dbMutex);
        if (!accountForToken(request))
            return statusAnswer(op, unknownTokenStatus());
    }
    json answer = defaultRecord(op.output);
    // The catalogue fills the answer from the client's markers, up to pageSize records, and
    // reports the count and whether more remain.
    const auto page = m_state.catalogue->fill(answer, markersOf(request["currentChanges"]), m_state.options.pageSize);
    answer["status"] = statusRecord(kSuccess, page.returned, page.moreDataAvailable);
    return answer;
}

json Backend::userRead(const json& request)
{
    const auto& op = *findOperation("zirvUserStructureChangesRead");
    // The whole read holds the lock, so one page sees a single state of the database.
    std::lock_guard lock(m_state.dbMutex);
    auto account = accountForToken(request);
    if (!account)
        return statusAnswer(op, unknownTokenStatus());
    const auto markers = markersOf(request["currentChanges"]);
    const auto markerOf = [&](int table) {
        auto it = markers.find(table);
        return it == markers.end() ? int64_t(0) : it->second;
    };

    json answer = defaultRecord(op.output);
    const int pageSize = m_state.options.pageSize;
    int returned = 0;
    bool more = false;

    const std::string token = tokenOf(request);
    json accountRecord = userAccountRecord(*account, token);
    // The account record counts against the page and is sent only when its counter is above the
    // client's marker for table 51.
    if (accountRecord["updateRecord"].get<int64_t>() > markerOf(51)) {
        answer["listUser_Account"].push_back(std::move(accountRecord));
        ++returned;
    }

    bool carriesOwnedAudio = false;
    for (int table : kReadFillOrder) {
        const auto* info = userTable(table);
        // room can be zero or negative if the account record already filled the page; the LIMIT
        // then fetches one row, which only sets more.
        const int room = pageSize - returned;
        const bool deferred = table == 56 && carriesOwnedAudio;
        auto query = m_state.db.prepare(
            "SELECT body FROM userRecords WHERE accountId = ?1 AND tableId = ?2 AND updateRecord > ?3 "
            "ORDER BY updateRecord LIMIT ?4");
        query.bind(1, *account).bind(2, static_cast<int64_t>(table)).bind(3, markerOf(table));
        // One row more than fits is fetched only to learn that more exist. Example: pageSize 100
        // with 98 returned gives room 2 and LIMIT 3, and the third row sets more. A deferred table
        // fetches one row just to learn whether anything is pending.
        query.bind(4, static_cast<int64_t>(deferred ? 1 : room + 1));
        int taken = 0;
        while (query.step()) {
            // Once the page is full or the table is deferred, any further row means the client
            // must ask again.
            if (deferred || taken >= room) {
                more = true;
                break;
            }
            answer[std::string(info->list)].push_back(json::parse(query.text(0), nullptr, false));
            ++taken;
        }
        returned += taken;
        // Only owned audio (table 41) defers the contents; owned choreography does not.
        if (table == 41 && taken > 0)
            carriesOwnedAudio = true;
        // Stopping here leaves every later table for the next page, which the client asks for with
        // its advanced markers.
        if (more)
            break;
    }
    answer["status"] = statusRecord(kSuccess, returned, more);
    return answer;
}

// Returns the stored body of each named record regardless of markers. Unknown keys and tables that
// are not two-way are skipped without counting toward the page.
json Backend::forceDownload(const json& request)
{
    const auto& op = *findOperation("zirvUserStructureForceDownload");
    std::lock_guard lock(m_state.dbMutex);
    auto account = accountForToken(request);
    if (!account)
        return statusAnswer(op, unknownTokenStatus());
    json answer = defaultRecord(op.output);
    int returned = 0;
    bool more = false;
    for (const auto& item : request["currentChanges"]) {
        const int table = item["tableIdentifier"].get<int>();
        if (!isTwoWay(table))
            continue;
        auto query = m_state.db.prepare(
            "SELECT body FROM userRecords WHERE accountId = ?1 AND tableId = ?2 AND entityKey = ?3");
        query.bind(1, *account).bind(2, static_cast<int64_t>(table));
        query.bind(3, canonicalUuid(item["entityKey"].get<std::string>()));
        if (!query.step())
            continue;
        // The page limit is checked only when a record is found. Example: with pageSize 2 and
        // three found items, the third sets more and is not sent.
        if (returned >= m_state.options.pageSize) {
            more = true;
            break;
        }
        answer[std::string(userTable(table)->list)].push_back(json::parse(query.text(0), nullptr, false));
        ++returned;
    }
    answer["status"] = statusRecord(kSuccess, returned, more);
    return answer;
}

// Processes tables in upload order inside one transaction. A record is stored when its key is new
// or when its updateRecord is at least the server's; otherwise it lands in listFailure.
json Backend::userUpdate(const json& request)
{
    const auto& op = *findOperation("zirvUserStructureChangesUpdate");
    std::lock_guard lock(m_state.dbMutex);
    auto account = accountForToken(request);
    if (!account)
        return statusAnswer(op, unknownTokenStatus());
    json answer = defaultRecord(op.output);
    Transaction transaction(m_state.db);
    for (int table : kTwoWayTables) {
        const auto* info = userTable(table);
        for (const auto& record : request[std::string(info->list)]) {
            const std::string key = canonicalUuid(record["entityKey"].get<std::string>());
            auto current = m_state.db.prepare(
                "SELECT updateRecord FROM userRecords WHERE accountId = ?1 AND tableId = ?2 AND entityKey = ?3");
            current.bind(1, *account).bind(2, static_cast<int64_t>(table)).bind(3, key);
            // A record edited from an older copy than the server's loses.
            if (current.step() && record["updateRecord"].get<int64_t>() < current.integer(0)) {
                answer["listFailure"].push_back({{"tableIdentifier", table}, {"entityKey", key}});
                continue;
            }
            // A fresh counter replaces the client's, so the stored record passes other devices'
            // markers on their next read.
            const int64_t counter = m_state.db.nextSequence();
            json stored = canonicalCopy(info->record, record);
            stored["updateRecord"] = counter;
            m_state.db
                .prepare("INSERT OR REPLACE INTO userRecords (accountId, tableId, entityKey, updateRecord, body) "
                         "VALUES (?1, ?2, ?3, ?4, ?5)")
                .bind(1, *account)
                .bind(2, static_cast<int64_t>(table))
                .bind(3, key)
                .bind(4, counter)
                .bind(5, stored.dump(-1, ' ', false, json::error_handler_t::replace))
                .run();
            answer["listSuccess"].push_back({{"tableIdentifier", table}, {"entityKey", key}, {"updateRecord", counter}});
        }
    }
    transaction.commit();
    // handled counts successes and failures alike; the status is kSuccess even when every record
    // lost.
    const auto handled = answer["listSuccess"].size() + answer["listFailure"].size();
    answer["status"] = statusRecord(kSuccess, static_cast<int>(handled));
    return answer;
}

// mediaType 0 is audio and 2 is choreography. The answer is kAlreadyOwned when this account owns a
// file of that type with that hash, and kNotOwned otherwise; files of other accounts do not count.
json Backend::hashcode(const json& request, int mediaType)
{
    std::lock_guard lock(m_state.dbMutex);
    json answer = defaultRecord("userStructureStatusOutput");
    auto account = accountForToken(request);
    if (!account) {
        answer["status"] = unknownTokenStatus();
        return answer;
    }
    auto query = m_state.db.prepare(
        "SELECT 1 FROM ownedFiles WHERE accountId = ?1 AND mediaType = ?2 AND hashCode = ?3");
    query.bind(1, *account).bind(2, static_cast<int64_t>(mediaType)).bind(3, request["fileHashCode"].get<std::string>());
    answer["status"] = statusRecord(query.step() ? kAlreadyOwned : kNotOwned);
    return answer;
}

// Requires the named file in the media type's bucket, records ownership, adds a user record for
// the file and grows the account's stored total, all in one transaction.
json Backend::registerFile(const json& request, int mediaType)
{
    std::lock_guard lock(m_state.dbMutex);
    json answer = defaultRecord("userStructureStatusOutput");
    auto account = accountForToken(request);
    if (!account) {
        answer["status"] = unknownTokenStatus();
        return answer;
    }
    const auto fileName = request["fileGuidName"].get<std::string>();
    const auto hashCode = request["fileHashCode"].get<std::string>();
    auto stored = m_state.db.prepare(
        "SELECT v.contentLength, v.action FROM fileVersions v JOIN buckets b ON v.bucketId = b.bucketId "
        "WHERE b.bucketName = ?1 AND v.fileName = ?2 AND v.action IN ('upload', 'hide') ORDER BY v.seq DESC LIMIT 1");
    // Of all the upload and hide versions of the name, only the newest by seq is read.
    stored.bind(1, std::string_view(bucketOf(mediaType))).bind(2, fileName);
    // The newest version counts; a hidden name is not stored.
    if (!stored.step() || stored.text(1) != "upload") {
        answer["status"] = statusRecord(kFailure, 0, false, 404,
                                        "the file " + fileName + " is not in the storage bucket " + bucketOf(mediaType));
        return answer;
    }
    // The size the storage holds, not the size the client claims.
    const int64_t size = stored.integer(0);

    // Ownership, the new user record and the account total are committed together.
    Transaction transaction(m_state.db);
    auto owned = m_state.db.prepare("SELECT 1 FROM ownedFiles WHERE accountId = ?1 AND mediaType = ?2 AND hashCode = ?3");
    owned.bind(1, *account).bind(2, static_cast<int64_t>(mediaType)).bind(3, hashCode);
    // Returning here comes before any write, so the transaction has changed nothing.
    if (owned.step()) {
        // Registering the same content twice changes nothing.
        answer["status"] = statusRecord(kAlreadyOwned);
        return answer;
    }
    m_state.db
        .prepare("INSERT INTO ownedFiles (accountId, mediaType, hashCode, fileGuidName, fileSize) VALUES (?1, ?2, ?3, ?4, ?5)")
        .bind(1, *account)
        .bind(2, static_cast<int64_t>(mediaType))
        .bind(3, hashCode)
        .bind(4, fileName)
        .bind(5, size)
        .run();

    // Two separate sequence values: one becomes the record's entity key, stored as a decimal
    // string in the key column, and the other its change counter.
    const int64_t entityKey = m_state.db.nextSequence();
    const int64_t counter = m_state.db.nextSequence();
    const auto title = request["metadataTitle"].get<std::string>();
    json row;
    int table = 0;
    if (mediaType == 2) {
        table = 43;
        row = defaultRecord("opsUserChoreography");
        // The definition key comes from the catalogue, looked up from the title and hash.
        row["zirv_ChoreographyDefinitionEntityKey"] = m_state.catalogue->choreographyDefinitionFor(title, hashCode);
        row["entityType"] = 2;
        row["mediaPageStart"] = 1;
        row["mediaPageEnd"] = 1;
        row["entityGroupTitle"] = request["metadataAuthor"];
        row["entityDescription"] = title;
    } else {
        table = 41;
        row = defaultRecord("opsUserAudio");
        const int64_t definition = m_state.catalogue->audioDefinitionFor(title, hashCode);
        row["zirv_AudioDefinitionEntityKey"] = definition;
        const json track = m_state.catalogue->record(7, definition);
        // When the catalogue has no track object for the definition, the record falls back to
        // allowedLocations 1, beatsPerMinute 0 and mediaTrackTime 0.0.
        row["allowedLocations"] = track.is_object() ? track["allowedLocations"].get<int>() : 1;
        row["beatsPerMinute"] = track.is_object() ? track["beatsPerMinute"].get<int>() : 0;
        row["mediaTrackTime"] = track.is_object() ? track["runningTime"].get<double>() : 0.0;
        row["entityGroupTitle"] = request["metadataAlbum"];
        row["entityDescription1"] = title;
        row["entityDescription2"] = request["metadataArtist"];
    }
    row["entityKey"] = entityKey;
    row["fileGuidName"] = fileName;
    row["fileSize"] = size;
    row["statusCode"] = 1;
    row["updateRecord"] = counter;
    m_state.db
        .prepare("INSERT INTO userRecords (accountId, tableId, entityKey, updateRecord, body) VALUES (?1, ?2, ?3, ?4, ?5)")
        .bind(1, *account)
        .bind(2, static_cast<int64_t>(table))
        .bind(3, std::to_string(entityKey))
        .bind(4, counter)
        .bind(5, row.dump(-1, ' ', false, json::error_handler_t::replace))
        .run();
    // totalDataStored is kept in megabytes of 1,000,000 bytes.
    m_state.db.prepare("UPDATE accounts SET totalDataStored = totalDataStored + ?1, updateRecord = ?2 WHERE id = ?3")
        .bind(1, static_cast<double>(size) / 1e6)
        .bind(2, m_state.db.nextSequence())
        .bind(3, *account)
        .run();
    // The account row also received a new updateRecord, so the next userRead resends the account
    // record with the new total. Example: a 2,500,000-byte file adds 2.5 to totalDataStored.
    transaction.commit();
    // A new registration reports kAlreadyOwned, the same code as a repeated one.
    answer["status"] = statusRecord(kAlreadyOwned);
    return answer;
}

} // namespace zirv::devserver
