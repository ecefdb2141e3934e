#include "engine/binary_finds.h"

#include <algorithm>

void BinaryFinds::add(uint64_t start, uint64_t end) {
    if (end <= start) return;
    sorted_ = sorted_ && (spans_.empty() || spans_.back().first <= start);
    spans_.emplace_back(start, end);
    reach_.clear();
}

uint64_t BinaryFinds::reach(uint64_t at, uint64_t from) {
    if (spans_.empty()) return 0;
    if (reach_.empty()) {
        // Sorted once for each chunk's texts, with what no later question can be inside
        // left out.
        spans_.erase(std::remove_if(spans_.begin(), spans_.end(),
                                    [from](const std::pair<uint64_t, uint64_t>& s) { return s.second <= from; }),
                     spans_.end());
        if (!sorted_) std::sort(spans_.begin(), spans_.end());
        sorted_ = true;
        uint64_t furthest = 0;
        for (const auto& s : spans_) reach_.push_back(furthest = std::max(furthest, s.second));
        if (spans_.empty()) return 0;
    }
    // The last span that starts before at, and the furthest any of those reach.
    auto after = std::lower_bound(spans_.begin(), spans_.end(), at,
                                  [](const std::pair<uint64_t, uint64_t>& s, uint64_t v) { return s.first < v; });
    if (after == spans_.begin()) return 0;
    return reach_[static_cast<size_t>(after - spans_.begin()) - 1];
}
