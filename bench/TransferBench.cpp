// The transfer step (SHA-1 on a worker, then the file streamed) against
// `curl -T` to the same loopback sink in the same run, and the longest gap of
// the main event loop while the step runs. Best of several interleaved rounds.

#include "bench/LoopbackSink.h"
#include "upload/ContentCache.h"
#include "upload/util/Digest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <filesystem>

using namespace zirv;

namespace {

// 512 MiB, exactly 128 of the 4 MiB blocks written in main. It is also the size recorded on each
// item and the body size the sink must report for a round to count as validated.
constexpr qint64 fileSize = 512LL * 1024 * 1024;

// Times the whole curl process, its own start-up included. The body is sent to the sink's upload
// URL and any answer is discarded to /dev/null.
double curlSeconds(const std::filesystem::path& file, const std::string& url)
{
    QElapsedTimer clock;
    clock.start();
    QProcess::execute(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                               QStringLiteral("-T"), QFile::decodeName(file.c_str()),
                                               QString::fromStdString(url)});
    return clock.nsecsElapsed() / 1e9;
}

// A bare SHA-1 pass over the file with the result thrown away. Its best time bounds any step that
// must hash the whole file before sending its first byte.
double digestSeconds(const std::filesystem::path& file)
{
    QElapsedTimer clock;
    clock.start();
    digestFile(file, DigestAlgorithm::sha1);
    return clock.nsecsElapsed() / 1e9;
}

// What one round yields. In runStep, reachedValidation means the item ended in
// backblazeValidateFile. In runChain, it means the item ended in serverWriteFileOwnership, and
// seconds covers only the transfer step.
struct StepRun {
    double seconds = 0;        // whole step, SHA-1 included
    // Stays 0 unless some 1 ms tick sees the item's session, so its resolution is about one tick.
    double digestSeconds = 0;  // until the transfer started
    double longestGapMs = 0;   // of the main event loop
    bool reachedValidation = false;
};

// An audio item of the benchmark file, stored as "bench.mp3".
MediaItemRef addItem(ContentCache& cache, const QString& id, const std::filesystem::path& file,
                     ProcessingState state)
{
    // Only the fields the upload step reads are filled in. The id differs per round, so each
    // round's item is distinct.
    auto item = std::make_shared<mediaItemStatus>();
    item->uniqueId = id;
    item->fileLocation = file;
    item->size = fileSize;
    item->currentStatus = state;
    item->backblazeFileName = QStringLiteral("bench.mp3");
    // As intake records them.
    if (const std::optional<FileChecksum> taken = fileChecksum(file)) {
        item->contentSha1 = taken->sha1;
        item->fileIdentity = taken->identity;
    }
    cache.mediaItemsList.append(item);
    return item;
}

// Each round builds its own hub and cache, then runs only the transfer step of one item that
// already holds an upload URL and token.
StepRun runStep(const std::filesystem::path& file, const std::string& url, int round)
{
    NotificationHub hub;
    ContentCache cache(hub);
    const MediaItemRef item = addItem(cache, QStringLiteral("bench-%1").arg(round), file,
                                      ProcessingState::backblazeUploadFile);
    item->backblazeUploadUrlString = QString::fromStdString(url);
    item->backblazeUploadAuthorizationToken = QStringLiteral("token");

    StepRun run;
    qint64 longestGapNs = 0;
    QElapsedTimer clock;
    QElapsedTimer gap;
    QTimer watch;
    // Each timeout records the time since the previous one. A main loop blocked for 40 ms shows up
    // as a gap of about 40 ms instead of the usual 1 ms.
    watch.setInterval(1);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        longestGapNs = std::max(longestGapNs, gap.nsecsElapsed());
        gap.restart();
        // The transfer counts as started once the item has a session. Everything before that is
        // taken as SHA-1 time.
        if (run.digestSeconds == 0 && item->session)
            run.digestSeconds = clock.nsecsElapsed() / 1e9;
    });
    clock.start();
    gap.start();
    watch.start();
    // Control comes back while the item is still processing. The loop then pumps events, and the 1
    // ms timer guarantees that WaitForMoreEvents wakes at least every millisecond.
    cache.backblazeUploadFile(item->uniqueId);
    while (item->isCurrentlyProcessing)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    run.seconds = clock.nsecsElapsed() / 1e9;
    run.longestGapMs = longestGapNs / 1e6;
    run.reachedValidation = item->currentStatus == ProcessingState::backblazeValidateFile;
    return run;
}

// The item from the storage authorisation on, its small requests answered
// after `latency` each; answers the time the item spent in the transfer step.
StepRun runChain(const std::filesystem::path& file, bench::LoopbackSink& sink, int round,
                 std::chrono::milliseconds latency)
{
    // Every small request is answered after latency. apiUrl and uploadUrl point back at the sink,
    // so the whole chain, upload body included, stays on loopback.
    sink.setAnswer("/b2api/v2/b2_authorize_account",
                   R"({"authorizationToken":"account","apiUrl":")" + sink.origin() + "\"}", latency);
    sink.setAnswer("/b2api/v2/b2_list_buckets", R"({"buckets":[{"bucketName":"vedidi2rodar","bucketId":"b1"}]})",
                   latency);
    sink.setAnswer("/b2api/v2/b2_get_upload_url",
                   R"({"uploadUrl":")" + sink.url() + R"(","authorizationToken":"upload"})", latency);
    sink.setAnswer("/b2api/v2/b2_list_file_names", R"({"files":[{}],"nextFileName":"bench.mp3"})", latency);

    NotificationHub hub;
    ContentCache cache(hub);
    cache.storageAuthorisationOrigin = QString::fromStdString(sink.origin());
    const MediaItemRef item = addItem(cache, QStringLiteral("chain-%1").arg(round), file,
                                      ProcessingState::backblazeGetAuthorisation);

    StepRun run;
    QElapsedTimer clock;
    clock.start();
    double stepStarted = 0;
    // Drives the item's state machine by hand. Whenever the item is idle, the member function that
    // stepFor returns for its current state is called. The loop stops once the state is no longer
    // pending or ownership writing is reached.
    while (isPending(item->currentStatus) && item->currentStatus != ProcessingState::serverWriteFileOwnership) {
        if (!item->isCurrentlyProcessing) {
            // stepStarted is reset each time the item idles in backblazeUploadFile. run.seconds is
            // taken once, at the first idle in backblazeValidateFile. For example, 0.40 s then
            // 1.30 s gives 0.90 s.
            if (item->currentStatus == ProcessingState::backblazeUploadFile)
                stepStarted = clock.nsecsElapsed() / 1e9;
            else if (item->currentStatus == ProcessingState::backblazeValidateFile && run.seconds == 0)
                run.seconds = clock.nsecsElapsed() / 1e9 - stepStarted;
            (cache.*ContentCache::stepFor(item->currentStatus))(item->uniqueId);
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    run.reachedValidation = item->currentStatus == ProcessingState::serverWriteFileOwnership;
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is not a number, and the max turns that into a single round. With
    // no argument, five rounds are run.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "zirv-transfer-bench.bin";
    {
        QFile out(QFile::decodeName(file.c_str()));
        if (!out.open(QIODevice::WriteOnly))
            return 1;
        // The bytes vary with their position, and the same block is repeated until fileSize is
        // reached.
        QByteArray block(4 << 20, Qt::Uninitialized);
        for (qsizetype i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 131 + (i >> 12));
        for (qint64 written = 0; written < fileSize; written += block.size())
            out.write(block);
    }
    bench::LoopbackSink sink;
    curlSeconds(file, sink.url()); // warms the page cache and the sink

    double bestCurl = 1e9, bestDigest = 1e9;
    StepRun best;
    best.seconds = 1e9;
    double longestGapMs = 0;
    bool allValidated = true;
    // Within each round, curl, the bare digest and the step run back to back, so a slow patch of
    // the machine affects all three. Only the minimum of each is kept.
    for (int round = 0; round < rounds; ++round) {
        bestCurl = std::min(bestCurl, curlSeconds(file, sink.url()));
        bestDigest = std::min(bestDigest, digestSeconds(file));
        const StepRun run = runStep(file, sink.url(), round);
        // A round also fails when the sink's last body is not the full file.
        allValidated = allValidated && run.reachedValidation && sink.lastBodySize() == fileSize;
        longestGapMs = std::max(longestGapMs, run.longestGapMs);
        // The whole StepRun is kept, so the SHA-1 and transfer times printed later come from the
        // same round.
        if (run.seconds < best.seconds)
            best = run;
    }
    // The same with the storage service's small answers taking a typical
    // round trip over the internet, during which the SHA-1 is read ahead.
    constexpr std::chrono::milliseconds latency(100);
    double bestChainStep = 1e9;
    for (int round = 0; round < rounds; ++round) {
        const StepRun run = runChain(file, sink, round, latency);
        allValidated = allValidated && run.reachedValidation;
        bestChainStep = std::min(bestChainStep, run.seconds);
    }
    std::filesystem::remove(file);

    // 512 for this file size, so a best step of 1.0 s prints 512 MiB/s.
    const double mib = static_cast<double>(fileSize) / (1024.0 * 1024.0);
    std::printf("512 MiB, best of %d rounds%s\n", rounds, allValidated ? "" : " (A TRANSFER FAILED)");
    std::printf("transfer step, SHA-1 included: %6.0f MiB/s (%.3f s: SHA-1 %.3f s, transfer %.3f s)\n",
                mib / best.seconds, best.seconds, best.digestSeconds, best.seconds - best.digestSeconds);
    std::printf("curl -T baseline:              %6.0f MiB/s (%.3f s)\n", mib / bestCurl, bestCurl);
    std::printf("bare SHA-1 of the file:        %6.0f MiB/s (%.3f s)\n", mib / bestDigest, bestDigest);
    // Above 1 means the step beat curl. For example, curl at 0.8 s and the step at 1.0 s gives
    // 0.80.
    std::printf("ratio step/curl: %.2f (target >= 0.8)\n", bestCurl / best.seconds);
    // The request declares the SHA-1 in a header, so a whole pass over the
    // file precedes its first byte: even a transfer taking no time at all
    // cannot do better than this.
    std::printf("ceiling of any step that declares the SHA-1 first, curl/bare SHA-1: %.2f\n",
                bestCurl / bestDigest);
    // The step's time after its SHA-1 phase, compared alone against curl.
    std::printf("transfer phase alone against curl -T: %.2f\n",
                bestCurl / (best.seconds - best.digestSeconds));
    std::printf("transfer step after a chain with %lld ms storage answers (SHA-1 read ahead): %.3f s, "
                "ratio to curl -T %.2f\n",
                static_cast<long long>(latency.count()), bestChainStep, bestCurl / bestChainStep);
    std::printf("longest main-loop gap over all rounds: %.1f ms (target < 50 ms)\n", longestGapMs);
    // The figures are printed either way. The exit status only reflects whether every round, in
    // both loops, validated.
    return allValidated ? 0 : 1;
}
