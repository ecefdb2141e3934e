// Carved finds held back from the client until the scan has passed their end. Only
// then is it known whether a later find lies inside one whose structure names no
// parts (a sign it was cut wrong or is stored in pieces), so its record goes out with
// the possibly-damaged mark it has at the scan's end. Records leave in the order they
// came; at most a bounded number wait (beyond it the oldest goes out, marked as far as
// known then). Released records wait in an outbox until the client's queue takes
// them; the scan sends them all before a stop is taken and at its end, and before a
// pause as far as the queue has room.
// A find reported from before where the scan has been (a self-extracting program,
// from its start) is marked against the records already gone, too, as far back as
// the bound keeps them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "bridge/bridge_command.h"
#include "wire/pod.h"

class HeldFinds {
public:
    // Reads the scanned input (for the few bytes settling may look at); may be empty.
    using Reader = std::function<uint64_t(uint64_t offset, uint8_t* buf, uint64_t len)>;
    static constexpr size_t kMostHeld = 4096;

    explicit HeldFinds(Reader read = {}, size_t most = kMostHeld);
    ~HeldFinds();
    HeldFinds(const HeldFinds&) = delete;
    HeldFinds& operator=(const HeldFinds&) = delete;

    // Whether file is held back: a carved find (a listed file is passed to the outbox).
    static bool Holds(const sPodFile* file);
    // Keeps a copy of file; false when none could be made (then it goes out at once).
    bool Hold(const sPodFile* file);
    // Puts a copy of file straight in the outbox, behind what is there; false when
    // none could be made.
    bool Pass(const sPodFile* file);
    // Moves to the outbox, oldest first, the records the scan has passed the end of
    // (every find starting before position has been held), and the oldest past the bound.
    void Release(uint64_t position);
    // Moves every record held to the outbox.
    void ReleaseAll();
    // The outbox: records to send, oldest first, until each is marked sent.
    const sPodFile* NextOut() const { return outbox_.empty() ? nullptr : outbox_.front().get(); }
    void Sent();
    size_t size() const { return held_.size(); }
    size_t outgoing() const { return outbox_.size(); }

private:
    void Mark();
    void MoveOut(size_t count);
    static PodFilePtr Copy(const sPodFile* file);

    Reader read_;
    size_t most_;
    std::deque<PodFilePtr> held_;
    std::deque<PodFilePtr> outbox_;
    // The last carved records sent (at most most_): a late find may hold some of them.
    std::deque<PodFilePtr> gone_;
    bool unmarked_ = false;            // held since the records were last marked
    uint64_t released_at_ = 0;         // the position of the last release
    uint64_t gone_end_ = 0;            // the furthest end of a record released
    uint64_t late_from_ = UINT64_MAX;  // the first start of a find held late, since marking
};
