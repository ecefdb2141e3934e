// The segment workers on real threads: every segment of every job runs exactly once,
// no two segments running at once share a worker number (each number owns scratch
// space), and a job returns only when all its segments are done, over thousands of
// jobs of every size back to back, as a scan hands them out chunk after chunk.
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

}  // namespace
