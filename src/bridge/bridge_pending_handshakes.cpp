/*
 * Runs one poll loop over the listening descriptors and the connections taken from them until a
 * connection wins or the waiting fails. A connection passes from Accept and Add through Read and
 * HandshakeIn to CheckAnswered, which leaves it pending, refuses it or makes it winner_. Closing
 * only marks an entry done; Run erases it at the end of the round, so indexes and pointers into
 * pending_ hold while the round works through them. Refusals go to the LogLimiter, whose next due
 * count also limits how long poll sleeps.
 */
#include "bridge/bridge_pending_handshakes.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "bridge/bridge_linux_authorization.h"
#include "bridge/bridge_linux_peer_credentials.h"
#include "wire/helper_label.h"

namespace {

using Clock = std::chrono::steady_clock;

// The right's name in a fixed-size field, then uid, gid and pid as 4 bytes each.
constexpr size_t kHandshakeBytes = kHandshakeRightBytes + 12;
// Connections taken off the listen queue in one go, so that a flood of them is
// drained quickly, yet the pending ones are read between the batches.
constexpr int kAcceptBatch = 64;
// How often a pending pkcheck is looked at where its end cannot be waited for.
constexpr auto kCheckTick = std::chrono::milliseconds(20);

// No destructor here closes fd or pidfd, so entries can be copied as the vector grows. Close or
// the handover in Run has to release them.
struct Pending {
    int fd = -1;
    uid_t uid = 0;   // from the kernel at accept; the cap counts by it
    pid_t pid = 0;
    uint64_t order = 0;
    Clock::time_point deadline{};
    unsigned char bytes[kHandshakeBytes] = {};
    size_t got = 0;
    bool checking = false;  // the handshake is in; the right's check is pending
    RightCheck check;
    ClientIdentity identity;
    int pidfd = -1;
    bool done = false;  // closed, or handed over; removed from the list
};

uint32_t ReadU32(const unsigned char* bytes) {
    uint32_t value;
    std::memcpy(&value, bytes, sizeof(value));  // native byte order, as the client wrote it
    return value;
}

class Handshakes {
public:
    Handshakes(const HandshakeLimits& limits, LogLimiter* log)
        : limits_(limits), log_(log), policy_(ChooseRightPolicy()) {}
    // The winner is already marked done by Run, so Close passes over it and its descriptors stay
    // open for the caller.
    ~Handshakes() {
        for (Pending& p : pending_) Close(&p);
    }

    bool Run(const std::vector<int>& listeners, AcceptedClient* client);

private:
    void Accept(int listener);
    void Add(int fd);
    void Read(Pending* p);
    void HandshakeIn(Pending* p);
    void CheckAnswered(Pending* p);
    void Refuse(Pending* p, const std::string& cause, const std::string& line);
    void Close(Pending* p);
    void DropOldest(bool same_uid, uid_t uid);
    Clock::time_point NextDeadline() const;

    std::string Who(const Pending& p) const {
        return "pid " + std::to_string(p.pid) + " (uid " + std::to_string(p.uid) + ")";
    }
    std::string Uid(const Pending& p) const { return "uid " + std::to_string(p.uid); }

    HandshakeLimits limits_;
    LogLimiter* log_;
    RightPolicy policy_;
    std::vector<Pending> pending_;
    uint64_t next_order_ = 0;
    // Points into pending_, so it holds only until the vector grows or is erased from. Run uses it
    // up before it accepts more connections.
    Pending* winner_ = nullptr;
};

void Handshakes::Close(Pending* p) {
    // Makes a second call harmless: a descriptor number closed once may already belong to
    // something else.
    if (p->done) return;
    CancelRightCheck(&p->check);
    if (p->pidfd >= 0) close(p->pidfd);
    if (p->fd >= 0) close(p->fd);
    p->fd = p->pidfd = -1;
    p->done = true;
}

void Handshakes::Refuse(Pending* p, const std::string& cause, const std::string& line) {
    // The cause names the uid but no pid, so one user's refusals are counted together even when
    // each comes from a new process.
    log_->Write(stderr, "handshake: " + cause + ": refused", "handshake: " + line + ": refused");
    Close(p);
}

// The oldest connection still pending (of uid, when same_uid) is closed unanswered.
void Handshakes::DropOldest(bool same_uid, uid_t uid) {
    Pending* oldest = nullptr;
    for (Pending& p : pending_) {
        if (p.done || (same_uid && p.uid != uid)) continue;
        if (!oldest || p.order < oldest->order) oldest = &p;
    }
    if (!oldest) return;
    std::string what = same_uid ? "uid " + std::to_string(uid) + " has " +
                                      std::to_string(limits_.pending_per_uid) + " connections waiting"
                                : std::to_string(limits_.pending_total) + " connections wait";
    log_->Write(stderr, "handshake: " + what + "; closed the oldest",
                "handshake: " + what + "; closed the oldest, " + Who(*oldest) + "'s");
    Close(oldest);
}

void Handshakes::Add(int fd) {
    // The uid is needed before a single byte is read, since a silent connection counts towards the
    // caps too. The full identity is read only once the handshake is in.
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred) || cred.pid <= 0) {
        log_->Write(stderr, "handshake: a connection without credentials: refused",
                    "handshake: a connection without credentials: refused");
        close(fd);
        return;
    }
    size_t of_uid = 0, total = 0;
    // Entries closed earlier in this round are still in the vector and must not count.
    for (const Pending& p : pending_) {
        if (p.done) continue;
        ++total;
        if (p.uid == cred.uid) ++of_uid;
    }
    if (of_uid >= limits_.pending_per_uid) {
        DropOldest(true, cred.uid);
        // The drop has already freed a place. With 128 pending and 8 of them this uid's, total
        // becomes 127 and no other user's connection is closed as well.
        --total;
    }
    if (total >= limits_.pending_total) DropOldest(false, 0);
    Pending p;
    p.fd = fd;
    p.uid = cred.uid;
    p.pid = cred.pid;
    p.order = next_order_++;
    p.deadline = Clock::now() + std::chrono::milliseconds(limits_.handshake_ms);
    pending_.push_back(p);
}

void Handshakes::Accept(int listener) {
    for (int i = 0; i < kAcceptBatch; ++i) {
        // Run's poll has reported the first connection. For each further one the listener is asked
        // again without waiting, because accept4 on a blocking listener would hold up all the
        // pending handshakes.
        if (i > 0) {
            pollfd more{listener, POLLIN, 0};
            if (poll(&more, 1, 0) <= 0 || !(more.revents & POLLIN)) return;
        }
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;  // EAGAIN, ECONNABORTED, EMFILE...: the next round tries again
        Add(fd);
    }
}

void Handshakes::Read(Pending* p) {
    ssize_t n;
    do {
        // Never waits, so one slow client cannot hold up the others. Asking only for the missing
        // bytes leaves whatever follows the handshake in the socket for its later reader.
        n = recv(p->fd, p->bytes + p->got, kHandshakeBytes - p->got, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // Covers a real error as well as 0, the peer's end of stream. Either way the handshake can no
    // longer be completed.
    if (n <= 0) {
        Refuse(p, Uid(*p) + " sent a short handshake and closed",
               Who(*p) + " sent only " + std::to_string(p->got) + " of " + std::to_string(kHandshakeBytes) +
                   " bytes and closed");
        return;
    }
    p->got += static_cast<size_t>(n);
    if (p->got == kHandshakeBytes) HandshakeIn(p);
}

// The handshake's bytes are in: checked against the kernel's view of the peer,
// then the right's policy is asked.
void Handshakes::HandshakeIn(Pending* p) {
    // The whole field is compared, so the bytes after the name must be zero. The name must fit in
    // kHandshakeRightBytes.
    char expected[kHandshakeRightBytes] = {};
    std::memcpy(expected, kHelperRightName, std::strlen(kHelperRightName));
    if (std::memcmp(p->bytes, expected, sizeof(expected)) != 0) {
        Refuse(p, Uid(*p) + " did not name the right " + kHelperRightName,
               Who(*p) + " did not name the right " + kHelperRightName);
        return;
    }
    if (!ReadPeerIdentity(p->fd, &p->identity, &p->pidfd)) {
        // ReadPeerIdentity has closed what it opened when it fails; -1 keeps Close from closing a
        // descriptor that is not this entry's.
        p->pidfd = -1;
        Refuse(p, Uid(*p) + ": no credentials, or no live process, for the connection",
               Who(*p) + ": no credentials, or no live process, for the connection");
        return;
    }
    const ClientIdentity& peer = p->identity;
    uint32_t uid = ReadU32(p->bytes + kHandshakeRightBytes);
    uint32_t gid = ReadU32(p->bytes + kHandshakeRightBytes + 4);
    uint32_t pid = ReadU32(p->bytes + kHandshakeRightBytes + 8);
    if (uid != peer.uid || gid != peer.gid || pid != static_cast<uint32_t>(peer.pid)) {
        char line[256];
        std::snprintf(line, sizeof(line), "claimed uid %u gid %u pid %u, but the peer is uid %u gid %u pid %d", uid,
                      gid, pid, static_cast<unsigned>(peer.uid), static_cast<unsigned>(peer.gid),
                      static_cast<int>(peer.pid));
        Refuse(p, Uid(*p) + " claimed ids not its own", line);
        return;
    }
    p->check = StartRightCheck(policy_, peer);
    // From here the handshake's deadline no longer applies, only the check's own. The call that
    // follows lets a check that is already decided take effect in this round.
    p->checking = true;
    CheckAnswered(p);
}

void Handshakes::CheckAnswered(Pending* p) {
    PollRightCheck(&p->check);
    switch (p->check.state) {
        case RightCheck::kPending:
            return;
        case RightCheck::kRefused:
            Refuse(p, Uid(*p) + " does not hold " + kHelperRightName + ": " + p->check.why,
                   Who(*p) + " does not hold " + kHelperRightName + ": " + p->check.why);
            return;
        case RightCheck::kGranted:
            // The first one granted keeps the place. Another granted in the same round stays
            // pending and is closed by the destructor.
            if (!winner_) winner_ = p;
            return;
    }
}

Clock::time_point Handshakes::NextDeadline() const {
    Clock::time_point next = Clock::time_point::max();
    for (const Pending& p : pending_) {
        if (p.done) continue;
        Clock::time_point due = p.deadline;
        // With a descriptor to wait on, poll wakes when the check has news, and only its deadline
        // matters. Without one, the loop has to wake every kCheckTick to ask.
        if (p.checking) due = p.check.wait_fd >= 0 ? p.check.deadline : Clock::now() + kCheckTick;
        next = std::min(next, due);
    }
    return next;
}

bool Handshakes::Run(const std::vector<int>& listeners, AcceptedClient* client) {
    std::vector<pollfd> fds;
    std::vector<size_t> owner;  // index into pending_ of each fds entry past the listeners
    // Each round goes in a fixed order: wait, serve the pending ones, apply deadlines, hand over a
    // winner, and only then accept and erase. The last two change pending_, which would invalidate
    // winner_ and the indexes in owner.
    for (;;) {
        fds.clear();
        owner.clear();
        for (int fd : listeners) fds.push_back(pollfd{fd, POLLIN, 0});
        for (size_t i = 0; i < pending_.size(); ++i) {
            const Pending& p = pending_[i];
            // While the check runs the client's socket is not watched: bytes sent early would make
            // poll return at once, again and again. A check without a descriptor gets no entry and
            // is asked in the deadline loop below.
            int fd = p.checking ? p.check.wait_fd : p.fd;
            if (fd < 0) continue;
            fds.push_back(pollfd{fd, POLLIN, 0});
            owner.push_back(i);
        }
        Clock::time_point due = std::min(NextDeadline(), log_->Flush());
        int timeout = -1;
        if (due != Clock::time_point::max()) {
            // The cast cuts off fractions, so 1 is added: with 0.4 ms left poll waits 1 ms instead
            // of spinning with a timeout of 0 until the deadline. Waking after at most 60 s does
            // no harm, as the next round works out the time anew.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count() + 1;
            timeout = static_cast<int>(std::clamp<long long>(left, 0, 60000));
        }
        int ready = poll(fds.data(), fds.size(), timeout);
        // After EINTR the round goes on with ready below 0: the descriptor loops are skipped,
        // since revents say nothing then, but deadlines are still applied.
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "handshake: waiting for connections failed: %s\n", std::strerror(errno));
            return false;
        }
        // The pending ones first, in the order they came, so the oldest valid one wins.
        for (size_t k = listeners.size(); ready > 0 && k < fds.size(); ++k) {
            Pending& p = pending_[owner[k - listeners.size()]];
            if (p.done || !fds[k].revents) continue;
            if (p.checking)
                CheckAnswered(&p);
            else
                Read(&p);
        }
        // Taken after the reads, so bytes that had already arrived are used before a connection is
        // refused as late.
        Clock::time_point now = Clock::now();
        for (Pending& p : pending_) {
            if (p.done) continue;
            if (p.checking) {
                // Poll cannot report a check that has no descriptor or whose deadline has passed,
                // so these are asked here.
                if (p.check.wait_fd < 0 || now >= p.check.deadline) CheckAnswered(&p);
            } else if (now >= p.deadline) {
                Refuse(&p, Uid(p) + " sent no whole handshake in time",
                       Who(p) + " sent only " + std::to_string(p.got) + " of " + std::to_string(kHandshakeBytes) +
                           " bytes in time");
            }
        }
        if (winner_) {
            client->fd = winner_->fd;
            client->identity = winner_->identity;
            client->pidfd = winner_->pidfd;
            // Ownership of both descriptors passes to the caller; done keeps the destructor from
            // touching this entry.
            winner_->fd = winner_->pidfd = -1;
            winner_->done = true;
            std::fprintf(stdout, "handshake: accepted pid %d (uid %u, gid %u)\n", static_cast<int>(client->identity.pid),
                         static_cast<unsigned>(client->identity.uid), static_cast<unsigned>(client->identity.gid));
            return true;  // the destructor closes the others
        }
        // Accepting comes last because Add may reallocate pending_. New connections are first
        // polled in the next round.
        for (size_t i = 0; ready > 0 && i < listeners.size(); ++i) {
            if (fds[i].revents & (POLLERR | POLLNVAL)) {
                std::fprintf(stderr, "handshake: listening descriptor %d failed\n", fds[i].fd);
                return false;
            }
            if (fds[i].revents & POLLIN) Accept(fds[i].fd);
        }
        // remove_if keeps the order of the remaining entries, and with it the arrival order in
        // which the pending ones are served.
        pending_.erase(std::remove_if(pending_.begin(), pending_.end(), [](const Pending& p) { return p.done; }),
                       pending_.end());
    }
}

}  // namespace

bool WaitForClient(const std::vector<int>& listeners, const HandshakeLimits& limits, LogLimiter* log,
                   AcceptedClient* client) {
    if (listeners.empty()) return false;
    bool found;
    {
        // The inner scope closes the losing connections before the counts are flushed and the
        // caller goes on with its client.
        Handshakes handshakes(limits, log);
        found = handshakes.Run(listeners, client);
    }
    log->FlushAll();
    return found;
}
