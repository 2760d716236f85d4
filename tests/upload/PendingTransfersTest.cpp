// The record of transfers begun and not yet registered: kept across
// instances (runs), bounded, and never holding the token it is keyed by.

#include "tests/support/TempDir.h"
#include "upload/PendingTransfers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

using namespace zirv;
using zirv::test::TempDir;

namespace {

// A name that isStorageName accepts for the mp3 extension; the tests below store it as the
// remembered name.
const QString aName = QStringLiteral("zirv20123456789ABCDEF0123456789ABCDEF.mp3");

// Reads the whole file as raw bytes, so a test can show that a failed write left a file exactly as
// it was.
std::string contentOf(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

TEST(PendingTransfers, KeysAreDigestsOfTheAccountAndTheContent)
{
    const QUuid token = QUuid::fromString(QStringLiteral("5d2a9c41-e7b3-4f60-9a18-3c6e0b7d2f95"));
    const QUuid other = QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-000000000001"));
    const QString key = PendingTransfers::keyOf(token, QStringLiteral("abc"));
    // The key always has 64 characters. The same token and content give the same key, and changing
    // either one gives a different key.
    EXPECT_EQ(key.size(), 64);
    EXPECT_EQ(key, PendingTransfers::keyOf(token, QStringLiteral("abc")));
    EXPECT_NE(key, PendingTransfers::keyOf(other, QStringLiteral("abc")));
    EXPECT_NE(key, PendingTransfers::keyOf(token, QStringLiteral("abd")));
    // The key does not contain the token's leading group of characters, so a stored record does
    // not hold the token.
    EXPECT_FALSE(key.contains(QStringLiteral("5D2A9C41"), Qt::CaseInsensitive));
}

TEST(PendingTransfers, OnlyStorageNamesOfTheItemsExtensionAreTaken)
{
    EXPECT_TRUE(PendingTransfers::isStorageName(aName, "mp3"));
    // Each rejected name differs from the accepted one in one way: another extension, lower-case
    // letters in the middle part, one character too few, another character after the prefix, a
    // slash for the dot, a parent-folder prefix, or nothing at all.
    for (const char* name : {"zirv20123456789ABCDEF0123456789ABCDEF.pdf", "zirv20123456789abcdef0123456789abcdef.mp3",
                             "zirv20123456789ABCDEF0123456789ABCDE.mp3", "zirv30123456789ABCDEF0123456789ABCDEF.mp3",
                             "zirv20123456789ABCDEF0123456789ABCDEF/mp3", "../20123456789ABCDEF0123456789ABCDEF.mp3", ""})
        EXPECT_FALSE(PendingTransfers::isStorageName(QString::fromLatin1(name), "mp3")) << name;
    // An empty extension matches no name, not even one that is otherwise valid.
    EXPECT_FALSE(PendingTransfers::isStorageName(aName, ""));
}

TEST(PendingTransfers, RecordsOutliveTheInstanceUntilForgotten)
{
    TempDir dir;
    // Neither the file nor its data folder exists yet, so remember has to create both.
    const std::filesystem::path file = dir / "data" / "pending-transfers.json";
    const QString key = PendingTransfers::keyOf(QUuid(), QStringLiteral("abc"));
    {
        PendingTransfers pending(file);
        EXPECT_EQ(pending.nameFor(key), std::nullopt);
        // The instance is destroyed when this block ends, so anything the next instance finds must
        // come from the file alone.
        EXPECT_TRUE(pending.remember(key, aName));
    }
    // Private to the user, like the folder made for it.
    EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(std::filesystem::status(file.parent_path()).permissions(), std::filesystem::perms::owner_all);
    PendingTransfers next(file);
    EXPECT_EQ(next.nameFor(key), aName);
    next.forget(key);
    // A fresh instance reads the file again, which shows that forget wrote the removal to the file
    // and did not only drop it in memory.
    EXPECT_EQ(PendingTransfers(file).nameFor(key), std::nullopt);
}

TEST(PendingTransfers, AFileThatDoesNotReadCountsAsEmptyAndIsReplaced)
{
    TempDir dir;
    // The content breaks off part-way and one key is a number. The whole file then counts as
    // holding no records, and the next remember writes a file that reads back.
    const std::filesystem::path file = dir.write("pending-transfers.json", "{\"transfers\": [{\"key\": 3}, garbage");
    const QString key = PendingTransfers::keyOf(QUuid(), QStringLiteral("abc"));
    PendingTransfers pending(file);
    EXPECT_EQ(pending.nameFor(key), std::nullopt);
    EXPECT_TRUE(pending.remember(key, aName));
    EXPECT_EQ(PendingTransfers(file).nameFor(key), aName);
}

TEST(PendingTransfers, KeepsTheNewestRecordsUpToItsCapacity)
{
    TempDir dir;
    const std::filesystem::path file = dir / "pending-transfers.json";
    const auto keyNumber = [](size_t n) { return PendingTransfers::keyOf(QUuid(), QString::number(n)); };
    // A full record written in one go (remembering each in turn rewrites the
    // file every time), then one more remembered.
    std::string full = "{\"transfers\":[";
    for (size_t n = 0; n < PendingTransfers::capacity; ++n)
        full += (n ? ",{\"key\":\"" : "{\"key\":\"") + keyNumber(n).toStdString() + "\",\"name\":\""
            + aName.toStdString() + "\"}";
    full += "]}";
    dir.write("pending-transfers.json", full);
    PendingTransfers pending(file);
    ASSERT_EQ(pending.nameFor(keyNumber(0)), aName);
    // Remembering key capacity into a full record drops key 0, the oldest, and keeps keys 1
    // through capacity. With a capacity of 3, for example, keys 1, 2 and 3 would remain.
    ASSERT_TRUE(pending.remember(keyNumber(PendingTransfers::capacity), aName));
    PendingTransfers reread(file);
    EXPECT_EQ(reread.nameFor(keyNumber(0)), std::nullopt);
    EXPECT_EQ(reread.nameFor(keyNumber(1)), aName);
    EXPECT_EQ(reread.nameFor(keyNumber(PendingTransfers::capacity)), aName);
}

TEST(PendingTransfers, AFileThatCannotBeWrittenOrReadLosesOnlyTheRecord)
{
    TempDir dir;
    const QString key = PendingTransfers::keyOf(QUuid(), QStringLiteral("abc"));
    // A file where the folder should be.
    const std::filesystem::path blocker = dir.write("blocked", "not a folder");
    // The parent path is a regular file, so no folder can be made there. remember reports false,
    // forget and nameFor still return quietly, and the blocking file keeps its content.
    PendingTransfers blocked(blocker / "pending-transfers.json");
    EXPECT_FALSE(blocked.remember(key, aName));
    blocked.forget(key);
    EXPECT_EQ(blocked.nameFor(key), std::nullopt);
    EXPECT_EQ(contentOf(blocker), "not a folder");
    // A folder where the file should be: it does not read, so it is left
    // alone rather than written over.
    const std::filesystem::path folder = dir.mkdir("records");
    dir.write("records/inside", "kept");
    // The path given as the file is itself a folder with a file inside. Nothing is written over
    // it, so the inner file's content survives.
    PendingTransfers unreadable(folder);
    EXPECT_FALSE(unreadable.remember(key, aName));
    EXPECT_EQ(unreadable.nameFor(key), std::nullopt);
    EXPECT_EQ(contentOf(folder / "inside"), "kept");
}

// Two holders of one file (the window and zirv2cmd) see and keep each
// other's records.
TEST(PendingTransfers, HoldersOfOneFileKeepEachOthersRecords)
{
    TempDir dir;
    const std::filesystem::path file = dir / "pending-transfers.json";
    PendingTransfers window(file);
    PendingTransfers command(file);
    const QString first = PendingTransfers::keyOf(QUuid(), QStringLiteral("first"));
    const QString second = PendingTransfers::keyOf(QUuid(), QStringLiteral("second"));
    // Both instances exist before either record is written. Each lookup below must therefore see
    // what the other instance has written to the file since, not a copy taken at construction.
    ASSERT_TRUE(window.nameFor(first) == std::nullopt && command.nameFor(second) == std::nullopt);
    ASSERT_TRUE(window.remember(first, aName));
    ASSERT_TRUE(command.remember(second, aName));
    EXPECT_EQ(window.nameFor(second), aName);
    // Forgetting a record through one holder removes it for the other holder too, and leaves the
    // other holder's own record in place.
    window.forget(first);
    EXPECT_EQ(command.nameFor(first), std::nullopt);
    EXPECT_EQ(command.nameFor(second), aName);

    // At the same time, each holder on a thread of its own.
    const auto recordMany = [&](PendingTransfers& holder, const char* prefix) {
        for (int n = 0; n < 100; ++n)
            EXPECT_TRUE(holder.remember(PendingTransfers::keyOf(QUuid(), prefix + QString::number(n)), aName));
    };
    // Two hundred records written at the same time from two threads must all be present on a fresh
    // read. So neither holder's rewrite may drop the other's records, and the capacity must be at
    // least 200.
    std::thread windowThread(recordMany, std::ref(window), "window");
    std::thread commandThread(recordMany, std::ref(command), "command");
    windowThread.join();
    commandThread.join();
    PendingTransfers reread(file);
    for (const char* prefix : {"window", "command"})
        for (int n = 0; n < 100; ++n)
            EXPECT_EQ(reread.nameFor(PendingTransfers::keyOf(QUuid(), prefix + QString::number(n))), aName)
                << prefix << n;
}

} // namespace
