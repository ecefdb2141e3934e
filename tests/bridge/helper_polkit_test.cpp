// The right through polkit: a private system bus with a real polkitd on it, the
// shipped action file, and the real helper deciding by itself that polkit runs.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/helper_process.h"
#include "support/private_polkit.h"
#include "support/protocol_client.h"
#include "wire/helper_label.h"

using namespace std::chrono_literals;

namespace {

class PolkitRight : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root (polkitd, the action file, a second user)";
        if (std::string missing = PrivatePolkit::Missing(); !missing.empty()) GTEST_SKIP() << missing;
        // Root is authorized for our action once polkitd has read the generated action file.
        std::string error;
        ASSERT_TRUE(polkit_.Start(kHelperRightName, &error, std::chrono::seconds(30), PICTAVO_POLICY_FILE))
            << error;
    }

    void StartHelper() {
        HelperOptions options;
        // No policy mode: the helper finds polkit on the bus by itself.
        options.environment = {{"DBUS_SYSTEM_BUS_ADDRESS", polkit_.bus_address()}, {"PICTAVO_ALLOWED_GROUP", "4242"}};
        std::string error;
        ASSERT_TRUE(helper_.Start(options, &error)) << error;
        ASSERT_EQ(chmod(helper_.work_dir().c_str(), 0755), 0);
        ASSERT_EQ(chmod(helper_.socket_path().c_str(), 0666), 0);
    }

    PrivatePolkit polkit_;
    HelperProcess helper_;
};

TEST_F(PolkitRight, GrantedWithoutInteractionIsServed) {
    StartHelper();
    ProtocolClient client;
    ASSERT_TRUE(client.Connect(helper_.socket_path()));
    ASSERT_TRUE(client.SendHandshake());
    ASSERT_TRUE(client.Send("COMMAND:PauseSearch:{1}"));
    std::optional<std::string> reply = client.ReadMessage(20s);
    ASSERT_TRUE(reply.has_value()) << helper_.StderrText();
    EXPECT_EQ(*reply, "COMMAND:PauseSearch:{}");
    EXPECT_NE(helper_.StdoutText().find("polkit granted"), std::string::npos) << helper_.StdoutText();
}

// Polkit asks for an administrator's password here, which the helper never lets it
// do; the environment's group would have let this user in, but polkit decides.
TEST_F(PolkitRight, ThatNeedsInteractionIsRefused) {
    StartHelper();
    std::string path = helper_.socket_path();
    pid_t child = fork();
    if (child == 0) {
        gid_t groups[] = {4242};
        if (setgroups(1, groups) != 0 || setresgid(65534, 65534, 65534) != 0 ||
            setresuid(65534, 65534, 65534) != 0)
            _exit(10);
        ProtocolClient client;
        if (!client.Connect(path, 5s)) _exit(11);
        if (!client.SendHandshake()) _exit(12);
        client.Send("COMMAND:PauseSearch:{1}");
        _exit(client.ReadMessage(20s).has_value() ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3) << "a client polkit does not authorize got a reply";
    // The refused connection is closed; the helper waits for a proper client.
    EXPECT_TRUE(helper_.running());
    EXPECT_NE(helper_.StderrText().find("polkit refused"), std::string::npos) << helper_.StderrText();
}

}  // namespace
