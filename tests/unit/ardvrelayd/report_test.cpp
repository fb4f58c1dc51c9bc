// SPDX-License-Identifier: Apache-2.0
#include "report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include <relay/daemon/daemon.h>
#include <relay/request/request.h>

#include "support/device_test.h"
#include "support/http_server.h"

using namespace ardv::test;
using namespace ardv::daemon;
using namespace ARDV::Relay;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

namespace {

namespace fs = std::filesystem;

class ReportTest : public DeviceTest {
protected:
    ReportTest() { fs::remove_all(path_); }

    void TearDown() override { fs::remove_all(path_); }

    static Json::Value Shown(const std::string& configuration) {
        WriteText(kConfigFile, configuration);
        return DescribeConfiguration(RelaydConf(kConfigFile));
    }

    /** Expects that a report is refused for what stands in its place, and that the log says so. */
    void ExpectRefusal() const {
        const auto messages = MessagesAt(LOG_NOTICE, [] { EXPECT_FALSE(WriteReport(JsonOf("{}"))); });
        EXPECT_THAT(messages, ElementsAre("report.cpp a report was asked for, and nobody waits for it at " + path_));
    }

    const std::string path_ = Daemon::GetReportFile(getpid());
};

}  // namespace

TEST_F(ReportTest, ShowsTheSettings) {
    const auto shown = Shown(R"({"serverID":"box-1","tethra":{"enabled":true},"log_level":5,"log_file":"/var/log/x",
        "disable_holepunch":true,"support_channel":{"enabled":true},"server_smartdns":{"enabled":true},
        "server_control":{"host":"eu1.box.zz","protocol":"https","port":8443},
        "server_alias":{"alias":"attic","url":"https://alias.box.zz","poll_seconds":86400},
        "service":[{"id":"made-up","name":"Made up","port":5000,"ext_port":6000}]})");
    EXPECT_EQ(shown["serverID"], "box-1");
    EXPECT_EQ(shown["tethra"], JsonOf(R"({"enabled":true})"));
    EXPECT_EQ(shown["support_channel"], JsonOf(R"({"enabled":true})"));
    EXPECT_EQ(shown["server_smartdns"], JsonOf(R"({"enabled":true})"));
    EXPECT_EQ(shown["log_level"], 5);
    EXPECT_EQ(shown["log_file"], "/var/log/x");
    EXPECT_EQ(shown["disable_holepunch"], true);
    EXPECT_EQ(shown["server_control"], JsonOf(R"({"host":"eu1.box.zz","ip":"","protocol":"https","port":8443})"));
    EXPECT_EQ(shown["server_alias"], JsonOf(R"({"alias":"attic","url":"https://alias.box.zz","poll_seconds":86400})"));
    EXPECT_EQ(shown["service"], JsonOf(R"([{"id":"made-up","port":5000,"ext_port":6000}])"));
}

TEST_F(ReportTest, ShowsNoSecretWhereverAConfigurationHoldsOne) {
    const auto shown = JsonText::Styled(Shown(R"({"SECRET":"SECRET","password":"SECRET","token":{"x":"SECRET"},
        "server_global":{"host":"SECRET@a.zz","ip":"SECRET:SECRET@192.0.2.1","page":"x?key=SECRET","own":"SECRET"},
        "server_control":{"host":"SECRET:SECRET@a.zz","page":"SECRET/x","protocol":"https","password":"SECRET"},
        "server_waitcmd":{"host":"a.zz/SECRET","page":"#SECRET","own":["SECRET"]},
        "server_alias":{"alias":"attic","url":"https://SECRET:SECRET@alias.box.zz:8443/SECRET?key=SECRET#SECRET",
            "token":"SECRET"},
        "server_kova":{"account":"SECRET","host":"SECRET","password":"SECRET"},
        "server_smartdns":{"enabled":true,"own":"SECRET"},"tethra":{"enabled":true,"key":"SECRET"},
        "support_channel":{"enabled":true,"key":"SECRET"},
        "service":[{"id":"made-up","name":"SECRET","port":5000,"password":"SECRET"}],
        "network":{"ddns":"SECRET"}})"));
    EXPECT_THAT(shown, Not(HasSubstr("SECRET")));
    EXPECT_THAT(shown, HasSubstr("https://alias.box.zz:8443\""));
    EXPECT_THAT(shown, HasSubstr("\"a.zz\""));
    EXPECT_THAT(shown, HasSubstr("\"192.0.2.1\""));
}

TEST_F(ReportTest, ShowsNothingOfTheIdentity) {
    const auto shown = JsonText::Styled(Shown("{}"));
    for (const char* secret : {"0123456789abcdef", "example-api-key", "AV0000000001"}) {
        EXPECT_THAT(shown, Not(HasSubstr(secret)));
    }
}

TEST_F(ReportTest, ShowsTransfersWithoutTheirPathsAndQueries) {
    const RawServer silent;
    EventLoop loop;
    TransferEngine engine(loop);
    auto url = silent.Url() + "SECRET?key=SECRET#SECRET";
    url.insert(url.find("//") + 2, "SECRET:SECRET@");
    const auto transfer = engine.Start(
        std::make_shared<Request>(url.c_str(), "SECRET", true), [](Request&) {}, "register");
    const auto list = DescribeTransfers(engine);
    ASSERT_EQ(list.size(), 1U);
    EXPECT_EQ(list[0]["purpose"], "register");
    EXPECT_EQ(list[0]["server"].asString() + "/", silent.Url());
    EXPECT_GE(list[0]["milliseconds"].asInt64(), 0);
    EXPECT_THAT(JsonText::Styled(list), Not(HasSubstr("SECRET")));
}

TEST_F(ReportTest, ShowsTheTimersThatRun) {
    EventLoop loop;
    Timer running(loop, "alias", [] {});
    const Timer idle(loop, "idle", [] {});
    running.Start(1h);
    const auto list = DescribeTimers(loop);
    ASSERT_EQ(list.size(), 1U);
    EXPECT_EQ(list[0]["name"], "alias");
    EXPECT_GT(list[0]["due_in_milliseconds"].asInt64(), 3'590'000);
}

TEST_F(ReportTest, NamesTheProgramAndItsLibraries) {
    const auto versions = DescribeVersions();
    for (const char* name : {"ardvrelayd", "libcurl", "libevent", "jsoncpp"}) {
        EXPECT_TRUE(versions[name].isString()) << name;
        EXPECT_NE(versions[name], "") << name;
    }
}

TEST_F(ReportTest, IsWrittenInPlaceOnOneLine) {
    WriteText(path_, "something longer than the report itself");
    const int requester = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_TRUE(WriteReport(JsonOf(R"({"a":[1,2]})")));
    char text[64] = {};
    EXPECT_GT(read(requester, text, sizeof text - 1), 0) << "the file that its requester has open";
    close(requester);
    EXPECT_STREQ(text, "{\"a\":[1,2]}\n");
}

TEST_F(ReportTest, IsNotWrittenWhereNobodyWaitsForIt) {
    ExpectRefusal();
    EXPECT_FALSE(fs::exists(path_));
}

TEST_F(ReportTest, IsNotWrittenThroughALink) {
    WriteText("/tmp/target", "precious");
    fs::create_symlink("/tmp/target", path_);
    ExpectRefusal();
    fs::remove(path_);
    fs::create_hard_link("/tmp/target", path_);
    ExpectRefusal();
    EXPECT_EQ(ReadText("/tmp/target"), "precious");
    fs::remove("/tmp/target");
}

TEST_F(ReportTest, IsNotWrittenIntoSomebodyElsesFile) {
    WriteText(path_, "mine");
    if (chown(path_.c_str(), 1, 1) != 0) {
        GTEST_SKIP() << "needs a second user";
    }
    ExpectRefusal();
    EXPECT_EQ(ReadText(path_), "mine");
}

TEST_F(ReportTest, IsNotHeldUpByWhatIsNoFile) {
    ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
    ExpectRefusal();
    const int reader = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ExpectRefusal();
    close(reader);
    fs::remove(path_);
    fs::create_directory(path_);
    ExpectRefusal();
}
