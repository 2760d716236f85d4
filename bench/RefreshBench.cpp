// The upload engine's refresh with a long list: time per refresh with 1,000
// and with 10,000 items and the ratio of the two (10 when the cost grows in
// step with the list), beside the plain row builders over the same list.
//
// The items are in a mix of states as in a large upload under way: most
// waiting for their metadata, one running in every pending state (so a
// refresh starts no step and nothing goes over the network), the rest
// finished, already held or failed. Between two refreshes the transferring
// item's progress text changes, as it does on every progress report, so that
// each refresh really publishes new rows. The account record is read from a
// store on disk on every refresh, as in the program.

#include "store/CDUser_Account.h"
#include "upload/ContentCache.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

using namespace zirv;

namespace {

void fill(ContentCache& cache, int count)
{
    std::mt19937 random(static_cast<unsigned>(count));
    const auto add = [&](ProcessingState state, bool running) {
        auto item = std::make_shared<mediaItemStatus>();
        item->uniqueId = QStringLiteral("%1").arg(cache.mediaItemsList.count(), 64, 10, QLatin1Char('0'));
        item->checksum = item->uniqueId;
        item->fileLocation = "/home/coach/Music/Class " + std::to_string(random() % 50) + "/Track "
                             + std::to_string(cache.mediaItemsList.count()) + (random() % 5 ? ".mp3" : ".pdf");
        item->mediaType = item->fileLocation.extension() == ".pdf" ? 2 : 0;
        item->size = 100'000 + static_cast<int64_t>(random() % 20'000'000);
        item->currentStatus = state;
        item->isCurrentlyProcessing = running;
        if (state == ProcessingState::processingCompletedError)
            item->errorMessage = QStringLiteral("The file could not be uploaded.");
        cache.mediaItemsList.append(item);
    };
    for (int value = ordinal(ProcessingState::localGetFileDetails);
         value <= ordinal(ProcessingState::serverWriteFileOwnership); ++value)
        add(static_cast<ProcessingState>(value), true);
    while (static_cast<int>(cache.mediaItemsList.count()) < count) {
        const unsigned draw = random() % 100;
        add(draw < 60   ? ProcessingState::localGetFileDetails
            : draw < 85 ? ProcessingState::processingCompletedOK
            : draw < 95 ? ProcessingState::processingAlreadyUploaded
                        : ProcessingState::processingCompletedError,
            false);
    }
}

struct Figures {
    double firstMs = 0;     // the first refresh, which orders every item
    double refreshMs = 0;   // per refresh, a progress text changed before each
    double unchangedMs = 0; // per refresh, nothing changed
    double buildersMs = 0;  // buildStatusList + buildProcessingSummary over a snapshot
};

template <class F>
double perCallMs(int calls, F&& call)
{
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < calls; ++i)
        call(i);
    return static_cast<double>(clock.nsecsElapsed()) / 1e6 / calls;
}

Figures measure(CoreDataShared& holder, NotificationHub& hub, int count)
{
    UploadEnvironment environment;
    environment.holder = &holder;
    environment.hub = &hub;
    environment.runControl = false;
    ContentCache cache(environment);
    fill(cache, count);
    const MediaItemRef uploading = cache.mediaItemsList.filter([](const MediaItemRef& item) {
        return item->currentStatus == ProcessingState::backblazeUploadFile;
    }).front();

    Figures figures;
    figures.firstMs = perCallMs(1, [&](int) { cache.refresh(); });
    const int calls = std::max(20, 2'000'000 / count);
    figures.refreshMs = perCallMs(calls, [&](int i) {
        uploading->errorMessage = QStringLiteral("Uploading %1 kB of 20 MB - %2%").arg(i).arg(i % 100);
        cache.refresh();
    });
    figures.unchangedMs = perCallMs(calls, [&](int) { cache.refresh(); });
    figures.buildersMs = perCallMs(calls, [&](int) {
        const std::vector<MediaItemRef> items = cache.mediaItemsList.snapshot();
        cache.internalId.reset();
        const auto rows = cache.buildStatusList(items);
        const auto summary = cache.buildProcessingSummary(items);
        if (rows.size() != items.size() || summary.empty())
            std::abort();
    });
    return figures;
}

Figures best(const std::vector<Figures>& runs)
{
    Figures out = runs.front();
    for (const Figures& f : runs) {
        out.firstMs = std::min(out.firstMs, f.firstMs);
        out.refreshMs = std::min(out.refreshMs, f.refreshMs);
        out.unchangedMs = std::min(out.unchangedMs, f.unchangedMs);
        out.buildersMs = std::min(out.buildersMs, f.buildersMs);
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    QTemporaryDir dir;
    CoreDataShared holder;
    std::shared_ptr<CoreDataController> controller(CoreDataController::create(QStringLiteral("User")));
    controller->shouldAddStoreAsynchronously = false;
    controller->loadStore(QUrl::fromLocalFile(dir.filePath(QStringLiteral("User"))), {});
    if (!controller->isStoreLoaded())
        return 1;
    holder.setMyData(controller);
    AccountValues account;
    account.email = QStringLiteral("coach@example.org");
    account.whenCreated = QDateTime::currentDateTimeUtc();
    CDUser_Account().storeAccount(controller->viewContext(), QUuid::createUuid(), account);
    NotificationHub hub;

    // Interleaved rounds, best of each.
    std::vector<Figures> small, large;
    for (int round = 0; round < rounds; ++round) {
        small.push_back(measure(holder, hub, 1'000));
        large.push_back(measure(holder, hub, 10'000));
    }
    const Figures s = best(small), l = best(large);
    std::printf("refresh with a progress text changed (best of %d rounds):\n", rounds);
    std::printf("  1,000 items:  %8.3f ms per refresh\n", s.refreshMs);
    std::printf("  10,000 items: %8.3f ms per refresh\n", l.refreshMs);
    std::printf("  ratio 10,000 / 1,000: %.2f (10 = linear)\n", l.refreshMs / s.refreshMs);
    std::printf("refresh with nothing changed: 1,000 items %.3f ms, 10,000 items %.3f ms (ratio %.2f)\n",
                s.unchangedMs, l.unchangedMs, l.unchangedMs / s.unchangedMs);
    std::printf("first refresh, ordering every item: 1,000 items %.3f ms, 10,000 items %.3f ms\n", s.firstMs,
                l.firstMs);
    std::printf("plain row builders over a snapshot: 1,000 items %.3f ms, 10,000 items %.3f ms "
                "(refresh / builders at 10,000: %.2f)\n",
                s.buildersMs, l.buildersMs, l.refreshMs / l.buildersMs);
    return 0;
}
