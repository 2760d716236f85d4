// Every synchronisation exchange against every kind of server fault: each
// ends with the outcomes it must, and the store keeps what it had.

#include "SyncTestSupport.h"

#include "backend/wire/WireCodec.h"
#include "sync/SyncDefined.h"
#include "sync/SyncUser.h"
#include "tests/support/TestHttpServer.h"

using namespace zirv;
using namespace zirv::sync;
using namespace zirv::test;
using Kind = NotifyEventMessageTypeIdentifier;

namespace {

// One synchronisation exchange: the outcome kind it reports, which also picks the answer type and
// the call to make, and the POST path the test server scripts a reply on.
struct Exchange {
    const char* name;
    Kind actionId;
    const char* path;
    bool userData;
};

// The four exchanges each fault is tried against, so every fault runs four times.
const Exchange exchanges[] = {
    {"catalogue read", Kind::definedDataDownload, "/api/zirvDefinedStructureChangesRead", false},
    {"user-data read", Kind::userDataDownload, "/api/zirvUserStructureChangesRead", true},
    {"forced download", Kind::userDataForceDownload, "/api/zirvUserStructureForceDownload", true},
    {"upload", Kind::userDataUpload, "/api/zirvUserStructureChangesUpdate", true},
};

// Encodes an answer that is empty apart from the given status, in the type the exchange's client
// decodes. For example, status 21 for the upload becomes a userStructureUploadChangesOutput. Both
// user-data downloads share the download output type.
std::string bodyWithStatus(const Exchange& exchange, int32_t status)
{
    if (exchange.actionId == Kind::definedDataDownload) {
        zirvChangesOutput a;
        a.status.statusCode = status;
        return *wire::encode(a);
    }
    if (exchange.actionId == Kind::userDataUpload) {
        userStructureUploadChangesOutput a;
        a.status.statusCode = status;
        return *wire::encode(a);
    }
    userStructureDownloadChangesOutput a;
    a.status.statusCode = status;
    return *wire::encode(a);
}

// A null reply means the exchange fails before any request reaches the test server, so the
// expected request count is 0. A null address means the test server's base URL is used.
struct Fault {
    const char* name;
    // The backend address, or empty for the test server's.
    const char* address;
    std::function<ScriptedReply(const Exchange&)> reply;
    // A status answer still has its (empty) lists applied after the failure.
    bool completes;
};

class SyncFaults : public SyncFixture {};

} // namespace

TEST_F(SyncFaults, EveryExchangeEndsWithAFailureOutcomeAndTheStoreKeepsWhatItHad)
{
    // Two faults never reach a server, three give answers that are cut off or cannot be decoded,
    // and two give well-formed answers with a failing status. Only the last two have completes
    // set.
    const std::vector<Fault> faults = {
        {"host does not resolve", "http://zirv-no-such-host.invalid", nullptr, false},
        {"address cannot be formed", "no address", nullptr, false},
        {"connection reset mid-answer",
         nullptr,
         [](const Exchange& e) { return ScriptedReply(200, bodyWithStatus(e, 1)).dropped(); },
         false},
        {"HTML page", nullptr, [](const Exchange&) { return ScriptedReply(200, "<html><body>busy</body></html>"); },
         false},
        {"empty body", nullptr, [](const Exchange&) { return ScriptedReply(200, ""); }, false},
        {"status 2", nullptr, [](const Exchange& e) { return ScriptedReply(500, bodyWithStatus(e, 2)); }, true},
        {"status 21", nullptr, [](const Exchange& e) { return ScriptedReply(200, bodyWithStatus(e, 21)); }, true},
    };

    TestHttpServer server;
    logIn();
    // Something to ask for again and something to send.
    User_PlaylistDefinition pending;
    pending.entityKey = QUuid::createUuid();
    pending.zirv_PlaylistDefinitionEntityKey = 1;
    pending.title = pending.subtitle = QStringLiteral("p");
    pending.allowedLocations = pending.displayOrder = pending.entityType = pending.statusCode = 1;
    pending.updateRecord = 0;
    // A minimal catalogue chain, stored parent first, where each row's key link names the row
    // stored before it. The playlist definition's counter 4 is the marker every catalogue read
    // must leave as it is.
    ZIRV_Manufacturer maker;
    maker.entityKey = 1;
    ZIRV_Programme programme;
    programme.entityKey = 1;
    programme.zirv_ManufacturerKeyLink = 1;
    ZIRV_ReleaseCollection release;
    release.entityKey = 1;
    release.zirv_ProgrammeKeyLink = 1;
    ZIRV_PlaylistDefinition catalogued;
    catalogued.entityKey = 1;
    catalogued.zirv_ReleaseCollectionKeyLink = 1;
    catalogued.updateRecord = 4;
    ASSERT_TRUE(CDZIRV_Manufacturer().storeRecord(context(), maker));
    ASSERT_TRUE(CDZIRV_Programme().storeRecord(context(), programme));
    ASSERT_TRUE(CDZIRV_ReleaseCollection().storeRecord(context(), release));
    ASSERT_TRUE(CDZIRV_PlaylistDefinition().storeRecord(context(), catalogued));
    ASSERT_TRUE(CDUser_PlaylistDefinition().storeRecord(context(), true, pending));
    User_PlaylistDefinition refused = pending;
    refused.entityKey = QUuid::createUuid();
    ASSERT_TRUE(CDUser_PlaylistDefinition().storeRecord(context(), true, refused));
    ASSERT_TRUE(CDUser_PlaylistDefinition().markRejected(context(), *refused.entityKey));

    // Records each hasError the user-data hooks report, so the check can tell which failures still
    // reported a validation.
    std::vector<bool> validations;
    SyncUserHooks hooks;
    hooks.reportUserValidation = [&](bool hasError) { validations.push_back(hasError); };
    // One instance of each synchronisation is reused for all 28 runs; events, validations and
    // recorded requests are cleared at the start of each run instead.
    SyncDefined defined(environment());
    SyncUser user(environment(), hooks);

    for (const Fault& fault : faults) {
        for (const Exchange& exchange : exchanges) {
            SCOPED_TRACE(std::string(exchange.name) + " / " + fault.name);
            events.clear();
            validations.clear();
            server.clearRequests();
            if (fault.reply)
                server.setReply("POST", exchange.path, fault.reply(exchange));
            // Each run points ZIRV_BACKEND_URL either at the fault's address or at the test
            // server.
            qputenv("ZIRV_BACKEND_URL", fault.address ? QByteArray(fault.address)
                                                      : QByteArray::fromStdString(server.baseUrl()));
            // The exchange runs as a background task; the default case is the upload.
            controller->performBackgroundTask([&](StoreContext& c) {
                switch (exchange.actionId) {
                case Kind::definedDataDownload:
                    defined.downloadCatalogueChanges(c);
                    break;
                case Kind::userDataDownload:
                    user.downloadUserChanges(c);
                    break;
                case Kind::userDataForceDownload:
                    user.forceDownloadUserData(c);
                    break;
                default:
                    user.uploadUserChanges(c);
                    break;
                }
            });
            // One outcome, a failure, also when the answer was read.
            ASSERT_TRUE(waitForOutcomes(1, std::chrono::seconds(20)));
            // Pumping a little longer after the first outcome lets a second, unexpected outcome
            // arrive before the exact comparison.
            pumpFor(std::chrono::milliseconds(200));
            EXPECT_EQ(outcomes(), (std::vector<SyncOutcome> {{exchange.actionId, false, false, false}}));
            // A dropped connection still counts as the one request the server received.
            EXPECT_EQ(server.requestCount(), fault.reply ? 1u : 0u);
            const bool answered21 = fault.reply && std::string(fault.name) == "status 21";
            if (exchange.actionId == Kind::userDataDownload || exchange.actionId == Kind::userDataForceDownload) {
                // Faults that complete give exactly one validation report, with hasError true only
                // for status 21 and false for status 2. The other faults give none.
                EXPECT_EQ(validations, fault.completes ? std::vector<bool> {answered21} : std::vector<bool> {});
            }
            // Nothing was lost or changed.
            EXPECT_EQ(CDUser_PlaylistDefinition().fetchPending(context()).size(), 1u);
            EXPECT_EQ(CDUser_PlaylistDefinition().fetchRejected(context()).size(), 1u);
            // No fault delivers records, so the catalogue's highest counter stays at the 4 stored
            // above.
            EXPECT_EQ(CDZIRV_PlaylistDefinition().latestUpdateRecord(context()), 4);
        }
    }
    // Removed so that later tests in the process do not inherit the last fault's address.
    qunsetenv("ZIRV_BACKEND_URL");
}
