// Where the diagnostic lines go: standard output by default, or the sink a
// program sets (the command-line client keeps its standard output for its own
// results). The two streams get them escaped, a sink of one's own as they are.

#include "app/core/Console.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace zirv;

namespace {

// Each test ends by resetting the sink. The "restored" case shows that an empty sink means
// standard output again, so a failing case cannot leave its sink catching another test's lines.
struct ConsoleSinkTest : ::testing::Test {
    void TearDown() override { setConsoleSink({}); }
};

TEST_F(ConsoleSinkTest, LinesGoToStandardOutputByDefaultAndToTheSinkOnceSet)
{
    // Each case installs a sink and names what it expects. The second printed line holds "é", an
    // escape character and a newline. Both standard streams get the escape and newline written as
    // "\x1b" and "\n", and each line ends with a real newline. An own sink receives each line raw,
    // with no newline added.
    struct Case {
        const char* what;
        std::function<void(std::vector<std::string>&)> install;
        std::string stdoutText;
        std::string stderrText;
        std::vector<std::string> sunk;
    };
    const std::vector<Case> cases = {
        {"default", [](std::vector<std::string>&) {}, "first line\nzweite Zeile é\\x1b[31m\\n\n", "", {}},
        {"own sink",
         [](std::vector<std::string>& sunk) { setConsoleSink([&sunk](std::string_view l) { sunk.emplace_back(l); }); },
         "", "", {"first line", "zweite Zeile é\x1b[31m\n"}},
        {"standard error", [](std::vector<std::string>&) { setConsoleSink(standardErrorSink()); }, "",
         "first line\nzweite Zeile é\\x1b[31m\\n\n", {}},
        {"dropped", [](std::vector<std::string>&) { setConsoleSink([](std::string_view) {}); }, "", "", {}},
        {"restored",
         [](std::vector<std::string>&) {
             // Setting an empty sink after a dropping one goes back to standard output, not to the
             // sink set before.
             setConsoleSink([](std::string_view) {});
             setConsoleSink({});
         },
         "first line\nzweite Zeile é\\x1b[31m\\n\n", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> sunk;
        // The sink installed here captures this iteration's `sunk` by reference.
        c.install(sunk);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        consoleLine(QStringLiteral("first line"));
        consoleLine(QStringLiteral("zweite Zeile é\x1b[31m\n"));
        const std::string err = ::testing::internal::GetCapturedStderr();
        const std::string out = ::testing::internal::GetCapturedStdout();
        // The sink is cleared before `sunk` goes out of scope at the end of the iteration, so
        // nothing keeps writing into a destroyed vector.
        setConsoleSink({});
        EXPECT_EQ(out, c.stdoutText);
        EXPECT_EQ(err, c.stderrText);
        EXPECT_EQ(sunk, c.sunk);
    }
}

// Lines printed from several threads reach the sink whole, one call at a time.
TEST_F(ConsoleSinkTest, LinesFromSeveralThreadsArriveWholeAndOneAtATime)
{
    std::vector<std::string> sunk;
    // These counters are plain and unlocked. They only stay meaningful if the console makes sink
    // calls one at a time, which is exactly what this test checks. Any entry that finds `inside`
    // other than 1 means two calls overlapped.
    int inside = 0;
    bool overlapped = false;
    setConsoleSink([&](std::string_view line) {
        overlapped = overlapped || ++inside != 1;
        sunk.emplace_back(line);
        --inside;
    });
    std::vector<std::thread> threads;
    // 4 threads print 250 lines each, so there are 1000 lines and every text is unique. Getting
    // 1000 lines with 1000 distinct values shows none was lost, split or merged.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 250; ++i)
                consoleLine(QStringLiteral("thread %1 line %2").arg(t).arg(i));
        });
    for (std::thread& thread : threads)
        thread.join();
    // The sink is removed before the lambda's captured locals go out of scope.
    setConsoleSink({});
    EXPECT_FALSE(overlapped);
    const std::set<std::string> distinct(sunk.begin(), sunk.end());
    EXPECT_EQ(sunk.size(), 1000u);
    EXPECT_EQ(distinct.size(), 1000u);
    EXPECT_TRUE(distinct.count("thread 3 line 249"));
}

} // namespace
