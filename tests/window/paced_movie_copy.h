// One large movie copied at the helper's test pace (8 MiB/s, about 6 s for 48 MiB),
// so a recovery is in the middle of one file long enough to look at it, stop it
// or quit during it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "large_movie.h"
#include "wizard_driver.h"

class PacedMovieCopy : public WizardDriver {
protected:
    std::vector<std::pair<std::string, std::string>> HelperEnvironment() const override {
        return {{"PICTAVO_AUTHORIZATION", "environment"}, {"PICTAVO_TEST_COPY_PACE", "8388608"}};
    }
    static constexpr uint64_t kMedia = uint64_t{48} << 20;
    // The movie's image scanned and everything ticked, the output folder made.
    void ScanTheMovieAndTickEverything() {
        const std::string image = Work("movie.img");
        ASSERT_TRUE(WriteLargeMovieImage(image, kMedia));
        output_folder_ = ScanAndTickEverything(image);
        ASSERT_FALSE(output_folder_.empty());
    }
    std::string MovieTarget() const {
        return output_folder_ + "/mp4/" + std::to_string(kLargeMovieOffset / 512) + ".mp4";
    }
};
