// The real program as people start it: Pictavo under Xvfb against the real
// helper on a private socket, driven and photographed from outside with real
// XTest events (pictavo-screen-grab). It starts, quits with Ctrl+Q with status
// 0 and no temporary folder left; a second one, a missing skin or a helper
// that cannot be reached are told to the user and end it with status 1.
#include <gtest/gtest.h>

#include <algorithm>

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/image.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/file_util.h"
#include "common/product_paths.h"
#include "helper_process.h"
#include "window_test_util.h"

extern char** environ;

namespace {

const std::string kTitle = "Pictavo Photo Recovery";

// A child process with extra environment; killed if still running at the end.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
        // The given variables replace inherited ones of the same name (getenv
        // would find the inherited one first).
        std::vector<std::string> all = env;
        for (char** e = environ; *e; ++e) {
            std::string entry(*e);
            std::string name = entry.substr(0, entry.find('=') + 1);
            bool replaced = false;
            for (const std::string& own : env) replaced |= own.rfind(name, 0) == 0;
            if (!replaced) all.push_back(entry);
        }
        std::vector<char*> args, envp;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const std::string& e : all) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        // A bare name is looked up on this process's PATH.
        if (posix_spawnp(&pid_, argv[0].c_str(), nullptr, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    }
    ~Child() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // The exit code within the limit, -1 when killed by a signal, nothing when it runs on.
    std::optional<int> Wait(std::chrono::seconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!status_) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = status;
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

int Grab(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {PICTAVO_GRAB_PATH, "--title", kTitle, "--timeout", "120"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Child grab(argv, {});
    std::optional<int> code = grab.Wait(std::chrono::seconds(180));
    return code ? *code : -2;
}

std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

class Program : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(StartWithHome(&helper_, &home_, &error)) << error;
        runtime_ = helper_.work_dir() + "/runtime";
        ASSERT_TRUE(FileUtil::MkdirAll(runtime_, 0700));
    }
    std::vector<std::string> Env(const std::string& data = PICTAVO_STAGED_DATA, std::string socket = "") const {
        if (socket.empty()) socket = helper_.socket_path();
        return {"HOME=" + home_, "XDG_DATA_HOME=" + home_ + "/data", "XDG_RUNTIME_DIR=" + runtime_,
                "PICTAVO_SOCKET=" + socket, "PICTAVO_DATA_DIR=" + data};
    }
    std::string SupportFile(const std::string& name) const {
        return home_ + "/data/" + kProductIdentifier + "/" + name;
    }

    HelperProcess helper_;
    std::string home_, runtime_;
};

TEST_F(Program, StartsAgainstTheHelperAndQuitsWithCtrlQ) {
    Child app({PICTAVO_APP_PATH}, Env());
    ASSERT_GT(app.pid(), 0);
    std::string shot = helper_.work_dir() + "/main.png";
    ASSERT_EQ(Grab({"--out", shot}), 0);
    wxImage picture(wxString::FromUTF8(shot), wxBITMAP_TYPE_PNG);
    ASSERT_TRUE(picture.IsOk());
    EXPECT_GE(picture.GetHeight(), 560);  // the background under the menu bar
    EXPECT_EQ(picture.GetWidth(), 760);
    // While it runs: its private temporary folder, the lock and socket that
    // keep it the only one, and the first language file.
    std::vector<std::string> running = Entries(runtime_);
    std::sort(running.begin(), running.end());
    ASSERT_EQ(running.size(), 3u);
    EXPECT_EQ(running[0].rfind("pictavo-", 0), 0u);
    EXPECT_EQ(running[1], "pictavo.lock");
    EXPECT_EQ(running[2], "pictavo.socket");
    for (const std::string& entry : Entries(home_))
        EXPECT_EQ(entry.find(kProductIdentifier), std::string::npos) << entry << ": nothing of ours in the home folder";
    EXPECT_EQ(ReadFile(SupportFile("language.txt")), "58");

    ASSERT_EQ(Grab({"--hover", "300,300", "--key", "q"}), 0);
    EXPECT_EQ(app.Wait(std::chrono::seconds(60)), 0);
    EXPECT_TRUE(Entries(runtime_).empty());
}

// The size the window was left at comes back at the next start, and is kept
// again when the program quits.
TEST_F(Program, StartsAtTheSizeItWasLeftAt) {
    ASSERT_TRUE(FileUtil::MkdirAll(SupportFile(""), 0700));
    {
        std::ofstream kept(SupportFile("window.cfg"));
        kept << "<window width=\"1000\" height=\"700\" maximised=\"0\"/>";
    }
    Child app({PICTAVO_APP_PATH}, Env());
    ASSERT_GT(app.pid(), 0);
    std::string shot = helper_.work_dir() + "/larger.png";
    ASSERT_EQ(Grab({"--out", shot}), 0);
    wxImage picture(wxString::FromUTF8(shot), wxBITMAP_TYPE_PNG);
    ASSERT_TRUE(picture.IsOk());
    EXPECT_EQ(picture.GetWidth(), 1000);
    EXPECT_GE(picture.GetHeight(), 700);  // and the menu bar above
    ASSERT_EQ(Grab({"--hover", "300,300", "--key", "q"}), 0);
    EXPECT_EQ(app.Wait(std::chrono::seconds(60)), 0);
    std::string kept = ReadFile(SupportFile("window.cfg"));
    EXPECT_NE(kept.find("width=\"1000\""), std::string::npos) << kept;
    EXPECT_NE(kept.find("height=\"700\""), std::string::npos) << kept;
}

// Started by its bare name from another folder, with no data folder named: the
// data is found from the program's own place (bin/ beside share/pictavo), not
// from the command name.
TEST_F(Program, StartedByItsBareNameFindsItsData) {
    std::string app = PICTAVO_APP_PATH;
    std::string path = app.substr(0, app.rfind('/')) + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
    ScopedEnv on_path("PATH", path.c_str());
    ASSERT_EQ(chdir("/"), 0);
    std::vector<std::string> env = Env();
    env.back() = "PICTAVO_DATA_DIR=";
    Child bare({"Pictavo"}, env);
    std::string shot = helper_.work_dir() + "/bare.png";
    ASSERT_EQ(Grab({"--out", shot}), 0);
    wxImage picture(wxString::FromUTF8(shot), wxBITMAP_TYPE_PNG);
    EXPECT_EQ(picture.GetWidth(), 760);  // the main window, not the missing-skin message
    kill(bare.pid(), SIGTERM);
    EXPECT_EQ(bare.Wait(std::chrono::seconds(60)), 0);
}

TEST_F(Program, ASecondOneIsRefusedAndTheFirstRunsOn) {
    Child first({PICTAVO_APP_PATH}, Env());
    ASSERT_EQ(Grab({}), 0);
    // The second start hands over to the first (which comes to the front) and
    // ends on its own, with no window of its own.
    Child second({PICTAVO_APP_PATH}, Env());
    std::optional<int> code = second.Wait(std::chrono::seconds(60));
    ASSERT_TRUE(code.has_value());
    EXPECT_NE(*code, 0);
    EXPECT_FALSE(first.Wait(std::chrono::seconds(1)).has_value());
    // A kill closes it the ordinary way.
    kill(first.pid(), SIGTERM);
    EXPECT_EQ(first.Wait(std::chrono::seconds(60)), 0);
    EXPECT_TRUE(Entries(runtime_).empty());
}

TEST_F(Program, MissingSkinOrUnreachableHelperIsToldAndEndsWithOne) {
    std::string empty = helper_.work_dir() + "/no-data";
    ASSERT_TRUE(FileUtil::MkdirAll(empty, 0700));
    struct Case {
        const char* what;
        std::vector<std::string> env;
    } cases[] = {
        {"no skin", Env(empty)},
        {"no helper", Env(PICTAVO_STAGED_DATA, helper_.work_dir() + "/nobody.socket")},
    };
    for (const Case& c : cases) {
        Child app({PICTAVO_APP_PATH}, c.env);
        ASSERT_EQ(Grab({"--hover", "20,20", "--key", "RET"}), 0) << c.what;
        EXPECT_EQ(app.Wait(std::chrono::seconds(60)), 1) << c.what;
        EXPECT_TRUE(Entries(runtime_).empty()) << c.what;
    }
}

}  // namespace
