// The segment workers on real threads: every segment of every job runs exactly once,
// no two segments running at once share a worker number (each number owns scratch
// space), and a job returns only when all its segments are done, over thousands of
// jobs of every size back to back, as a scan hands them out chunk after chunk; and
// with several jobs posted ahead, a wait returns only when its job and those before
// it are done, and the end waits for those nobody waited for.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "engine/segment_workers.h"

namespace {

TEST(SegmentWorkers, EachSegmentOnceAndEachWorkerNumberOnceAtATime) {
    for (int threads : {1, 2, 4, 15}) {
        SCOPED_TRACE(threads);
        SegmentWorkers workers(threads);
        ASSERT_GE(workers.threads(), 1);
        ASSERT_LE(workers.threads(), threads);
        std::vector<std::atomic<int>> busy(static_cast<size_t>(workers.threads()));
        uint64_t seed = 12345;
        for (int run = 0; run < 3000; ++run) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            const uint64_t segments = (seed >> 33) % 41;  // 0 to 40, one and none included
            std::vector<std::atomic<int>> ran(segments);
            std::atomic<int> clashes{0};
            std::atomic<int> bad_worker{0};
            workers.run(segments, [&](uint64_t segment, int worker) {
                if (worker < 0 || worker >= workers.threads()) {
                    bad_worker++;
                    return;
                }
                if (busy[static_cast<size_t>(worker)].fetch_add(1) != 0) clashes++;
                ran[segment]++;
                busy[static_cast<size_t>(worker)].fetch_sub(1);
            });
            // Everything is done once run returns.
            for (uint64_t s = 0; s < segments; ++s) ASSERT_EQ(ran[s].load(), 1) << "run " << run << " segment " << s;
            ASSERT_EQ(clashes.load(), 0) << "run " << run;
            ASSERT_EQ(bad_worker.load(), 0) << "run " << run;
        }
    }
}

TEST(SegmentWorkers, JobsPostedAheadAreDoneByTheirWaitOrByTheEnd) {
    for (int threads : {1, 3, 15}) {
        SCOPED_TRACE(threads);
        constexpr int kJobs = 400;
        constexpr uint64_t kMostSegments = 12;
        std::vector<std::atomic<int>> ran(kJobs * kMostSegments);
        std::vector<uint64_t> segments(kJobs);
        std::vector<std::atomic<int>> busy(static_cast<size_t>(threads));
        std::atomic<int> clashes{0};
        {
            SegmentWorkers workers(threads);
            std::vector<uint64_t> tickets;
            uint64_t seed = 99;
            size_t waited = 0;
            for (int j = 0; j < kJobs; ++j) {
                seed = seed * 6364136223846793005ull + 1442695040888963407ull;
                segments[j] = (seed >> 33) % (kMostSegments + 1);  // none included
                tickets.push_back(workers.post(segments[j], [&, j](uint64_t segment, int worker) {
                    if (busy[static_cast<size_t>(worker)].fetch_add(1) != 0) clashes++;
                    ran[static_cast<size_t>(j) * kMostSegments + segment]++;
                    busy[static_cast<size_t>(worker)].fetch_sub(1);
                }));
                // Up to eight jobs out at once, as a scan hands out chunks ahead; a wait for one
                // now and then further back. The last five are left to the end.
                const bool last = j >= kJobs - 5;
                if (!last && (tickets.size() - waited > 8 || (seed >> 20) % 5 == 0)) {
                    const size_t upto = std::min(tickets.size(), waited + 1 + (seed >> 40) % 3);
                    workers.wait(tickets[upto - 1]);
                    for (size_t w = 0; w < upto; ++w)
                        for (uint64_t s = 0; s < segments[w]; ++s)
                            ASSERT_EQ(ran[w * kMostSegments + s].load(), 1) << "job " << w << " segment " << s;
                    waited = std::max(waited, upto);
                }
            }
        }
        for (int j = 0; j < kJobs; ++j)
            for (uint64_t s = 0; s < kMostSegments; ++s)
                ASSERT_EQ(ran[static_cast<size_t>(j) * kMostSegments + s].load(), s < segments[j] ? 1 : 0)
                    << "job " << j << " segment " << s;
        EXPECT_EQ(clashes.load(), 0);
    }
}

}  // namespace
