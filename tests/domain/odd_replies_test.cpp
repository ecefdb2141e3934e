// DomainDr against a stand-in helper on a real socket that answers with
// records the real helper never sends: the events stay safe to handle (a null
// device, a device list flagged as unreadable), and the client goes on.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "common/event_inbox.h"
#include "common/events.h"
#include "domain/domain_dr.h"
#include "wire/framing.h"
#include "wire/helper_label.h"
#include "wire/stream_io.h"

namespace {

using namespace std::chrono_literals;

// Accepts one client, takes its handshake, then answers each command it reads
// with the scripted reply for that command's name.
class StandInHelper {
public:
    // Sets up the socket completely before starting the thread. Because listen has already run
    // when the constructor returns, a client can connect to path() at once, even if Serve has not
    // reached accept4 yet. mkdtemp fills in the X's in place, so the pattern must be a writable
    // array, and the fresh directory keeps socket paths of different instances apart.
    explicit StandInHelper(std::map<std::string, std::string> replies) : replies_(std::move(replies)) {
        char pattern[] = "/tmp/pictavo-standin-XXXXXX";
        dir_ = mkdtemp(pattern);
        path_ = dir_ + "/helper.socket";
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(listener_, 1), 0);
        thread_ = std::thread([this] { Serve(); });
    }
    // Order matters here: the shutdown calls wake Serve if it is blocked in accept4 or recv, so
    // join can return. The descriptors are closed only after the join, so their numbers cannot be
    // reused while the thread still works with them. The socket file goes before its directory,
    // since rmdir needs an empty one.
    ~StandInHelper() {
        shutdown(listener_, SHUT_RDWR);
        if (client_ >= 0) shutdown(client_, SHUT_RDWR);
        thread_.join();
        close(listener_);
        if (client_ >= 0) close(client_);
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    const std::string& path() const { return path_; }

private:
    void Serve() {
        client_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client_ < 0) return;
        char handshake[kHandshakeRightBytes + 12];
        size_t got = 0;
        // A stream may deliver the handshake in pieces. Asking only for the bytes still missing
        // keeps the start of the first command out of this buffer and leaves it for
        // ReceiveMessages.
        while (got < sizeof handshake) {
            ssize_t n = recv(client_, handshake + got, sizeof handshake - got, 0);
            if (n <= 0) return;
            got += static_cast<size_t>(n);
        }
        MessageSplitter splitter;
        ReceiveMessages(client_, &splitter, [this](std::vector<std::string>* messages) {
            for (const std::string& m : *messages) {
                // The prefix "COMMAND:" is 8 characters long, and the name runs up to the next
                // colon. For "COMMAND:GetDeviceList:{}" that colon is at 21, so 13 characters are
                // taken: "GetDeviceList".
                std::string name = m.substr(8, m.find(':', 8) - 8);
                auto it = replies_.find(name);
                // A command with no scripted reply is read and left unanswered; only a failed
                // write returns false.
                if (it != replies_.end() && !WriteAll(client_, it->second.data(), it->second.size())) return false;
            }
            return true;
        });
    }

    std::map<std::string, std::string> replies_;
    std::string dir_, path_;
    int listener_ = -1;
    // Atomic because Serve stores it on its own thread while the destructor reads it; -1 means no
    // client was accepted.
    std::atomic<int> client_{-1};
    std::thread thread_;
};

// The name is pasted in unescaped, so it must not contain quotes or backslashes.
std::string Record(const std::string& name) {
    return "{\"name\":\"" + name +
           "\",\"dir\":\"\",\"path\":\"/tmp/card.img\",\"file_type_name\":\"\",\"free_size\":0,\"size\":0,"
           "\"block_size\":0,\"is_removable\":1}";
}

TEST(OddReplies, DeviceEventsStaySafeToHandle) {
    struct Case {
        const char* what;
        std::string list_reply, add_reply;
        // 1 where the reply cannot be read as a record, 0 where the record is whole, even though
        // the list is null in both situations.
        int list_flag;  // the device-list event's int
        bool has_list, has_device;
    } cases[] = {
        {"members of the wrong type", "COMMAND:GetDeviceList:{\"name\":1,\"children_dir\":[]}",
         "COMMAND:AddDeviceAndPartition:{\"name\":[]}", 1, false, false},
        // Whole records, but without "children_dir".
        {"no device list, a device without partitions", "COMMAND:GetDeviceList:" + Record("root"),
         "COMMAND:AddDeviceAndPartition:" + Record("card"), 0, false, true},
        {"not JSON at all", "COMMAND:GetDeviceList:{\"x\":}", "COMMAND:AddDeviceAndPartition:{\"y\"::}", 1, false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the client, so it is destroyed after it and the socket outlives the
        // connection. The inbox also outlives the client that holds a pointer to it.
        StandInHelper helper({{"GetDeviceList", c.list_reply}, {"AddDeviceAndPartition", c.add_reply}});
        DomainDr::Options options;
        options.socket_path = helper.path();
        options.development = true;
        EventInbox inbox;
        options.events = &inbox;
        std::string error;
        std::unique_ptr<DomainDr> dr(DomainDr::Create(options, &error));
        ASSERT_TRUE(dr) << error;
        RecoveryQueryObject query;

        dr->FindDevicePartition(&query);
        auto list = inbox.WaitForType(wxEVT_GET_DEVICE_LIST, 30s);
        ASSERT_TRUE(list);
        EXPECT_EQ(list->GetInt(), c.list_flag);
        EXPECT_EQ(query.device_list != nullptr, c.has_list);

        ASSERT_EQ(dr->AddDeviceAndPartition(&query, "/tmp/card.img"), 0);
        auto added = inbox.WaitForType(wxEVT_ADD_DEVICE_PARTITION, 30s);
        ASSERT_TRUE(added);
        // Takes ownership of the event's device, so it is freed even when a check fails; null is
        // fine here.
        std::unique_ptr<ZqDir> device(static_cast<ZqDir*>(EventClientData(*added)));
        EXPECT_EQ(device != nullptr, c.has_device);
        if (device) {
            EXPECT_EQ(device->first_child.load(), nullptr);
        }
        EXPECT_FALSE(dr->IsHelperLost()) << "an odd record does not end the connection";
        dr->FreeDevicePartition(&query);
    }
}

}  // namespace
