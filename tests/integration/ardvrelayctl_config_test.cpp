// SPDX-License-Identifier: Apache-2.0
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "ardvrelayctl_device.h"
#include "support/scratch_folder.h"

namespace ardv::test {
namespace {

using testing::AnyOf;
using testing::HasSubstr;
using testing::Not;

constexpr const char kAliasServer[] = "https://alias.tethra.example";

class ArdvrelayctlConfig : public ArdvrelayctlDevice {
protected:
    static ProgramResult Config(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "config");
        return Run(std::move(arguments));
    }
};

TEST_F(ArdvrelayctlConfig, ShowsTheDefaultsWhereThereIsNoFile) {
    const auto result = Config({"show"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("tethra.enabled: false\n"));
    EXPECT_THAT(result.out, HasSubstr("server_control.host: global.tethra.example\n"));
    EXPECT_THAT(result.out, HasSubstr("service: []\n"));
    EXPECT_FALSE(std::filesystem::exists(kConfigFile));
}

TEST_F(ArdvrelayctlConfig, ShowsWhatTheLibraryWouldSave) {
    WriteText(kConfigFile, R"({"serverID":"box-1","server_alias":{"alias":"attic"},"mine":1})");
    Json::Value expected = JsonOf(R"({"serverID":"box-1","server_alias":{"alias":"attic"},"service":[],"log_level":4,
        "log_file":"","disable_holepunch":false,"tethra":{"enabled":false},"support_channel":{"enabled":false},
        "server_smartdns":{"enabled":false},"server_kova":{"account":""}})");
    for (const char* server : {"server_global", "server_control", "server_waitcmd"}) {
        expected[server]["host"] = "global.tethra.example";
    }
    EXPECT_EQ(RunJson({"config", "show"}), expected);
}

TEST_F(ArdvrelayctlConfig, ShowsInFullWhatIsNeverStored) {
    const auto shown = RunJson({"config", "show", "--full"});
    for (const char* member : {"enable", "debug", "pid"}) {
        EXPECT_TRUE(shown.isMember(member)) << member;
    }
    EXPECT_TRUE(shown["network"]["interface"].isArray());
    EXPECT_EQ(shown["server_control"]["port"], 443);
}

TEST_F(ArdvrelayctlConfig, ShowsTheLogLevelThatTheDeviceDemands) {
    WriteText(kDeviceSettings, "kern_log_max=\"yes\"\n");
    WriteText(kConfigFile, R"({"log_level":3})");
    EXPECT_EQ(Config({"get", "log_level"}).out, "7\n");
    EXPECT_EQ(RunJson({"config", "show"})["log_level"], 7);
    Config({"set", "log_level", "9"});
    EXPECT_EQ(Config({"get", "log_level"}).out, "9\n");
}

struct GetCase {
    const char* name;
    const char* key;
    const char* out;
    const char* json;
};

class ArdvrelayctlGet : public ArdvrelayctlConfig, public testing::WithParamInterface<GetCase> {};

TEST_P(ArdvrelayctlGet, PrintsTheValueThatHolds) {
    OfferUsualServices();
    WriteText(kConfigFile, R"({"server_alias":{"alias":"attic \u001b[2J"},"tethra":{"enabled":true},"log_level":5.0,
                               "service":[{"id":"http"}],"mine":{"note":"kept","list":[1,2]}})");
    const auto result = Config({"get", GetParam().key});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, GetParam().out);
    const auto report = RunJson({"config", "get", GetParam().key});
    EXPECT_EQ(report["key"], GetParam().key);
    EXPECT_EQ(report["value"], JsonOf(GetParam().json)[0]);
}

INSTANTIATE_TEST_SUITE_P(
    EachKey, ArdvrelayctlGet,
    testing::Values(
        GetCase{"TextFitForATerminal", "server_alias.alias", "attic ?[2J\n", R"(["attic \u001b[2J"])"},
        GetCase{"Boolean", "tethra.enabled", "true\n", "[true]"}, GetCase{"Integer", "log_level", "5\n", "[5]"},
        GetCase{"Default", "server_alias.url", "https://alias.tethra.example\n", R"(["https://alias.tethra.example"])"},
        GetCase{"DefaultOfAServer", "server_waitcmd.port", "80\n", "[80]"},
        GetCase{"DefaultOfTheAccount", "server_kova.host", "account.ardvex.example\n", R"(["account.ardvex.example"])"},
        GetCase{"Services", "service",
                "[\n  {\n    \"id\" : \"http\",\n    \"name\" : \"Web\",\n    \"port\" : 80\n  }\n]\n",
                R"([[{"id":"http","name":"Web","port":80}]])"},
        GetCase{"KeyThatTheSystemDoesNotKnow", "mine.note", "kept\n", R"(["kept"])"},
        GetCase{"ListThatTheSystemDoesNotKnow", "mine.list", "[\n  1,\n  2\n]\n", "[[1,2]]"}),
    [](const auto& each) { return std::string(each.param.name); });

TEST_F(ArdvrelayctlConfig, HasAnExitCodeForAKeyWithoutAValue) {
    for (const char* key : {"serverID", "nonesuch", "server_alias.nonesuch", "log_level.deeper", "mine..x", "."}) {
        const auto result = Config({"get", key});
        EXPECT_EQ(result.exitCode, 4) << key;
        EXPECT_EQ(result.out, "");
        EXPECT_THAT(result.err, HasSubstr("has no value"));
    }
    EXPECT_EQ(RunJson({"config", "get", "nonesuch"})["exit_code"], 4);
    EXPECT_EQ(Config({"get", ""}).exitCode, 64);
}

TEST_F(ArdvrelayctlConfig, DoesNotShowAnAccountThatBelongsToTheCommonSettings) {
    WriteText(kDeviceSettings, "kova_unified=\"yes\"\n");
    WriteText(kConfigFile, R"({"server_kova":{"account":"ann"}})");
    EXPECT_EQ(Config({"get", "server_kova.account"}).exitCode, 4);
}

TEST_F(ArdvrelayctlConfig, MasksSecretsThatSomebodyPutIntoTheFile) {
    WriteText(kConfigFile, R"({"mine":{"token":"s3cret","kova_password":["s3cret"]},"key":"s3cret",
                               "server_alias":{"alias":"a","url":"https://ann:s3cret@alias.example"}})");
    for (const auto& arguments : std::vector<std::vector<std::string>>{{"config", "show"},
                                                                       {"config", "show", "--full", "--json"},
                                                                       {"config", "get", "mine"},
                                                                       {"config", "get", "mine.token"},
                                                                       {"config", "get", "key"},
                                                                       {"config", "get", "server_alias.url"},
                                                                       {"config", "check"},
                                                                       {"--verbose", "config", "show"}}) {
        const auto result = Run(arguments);
        EXPECT_THAT(result.out + result.err, Not(HasSubstr("s3cret"))) << arguments.back();
    }
    EXPECT_EQ(Config({"get", "mine.token"}).out, "***\n");
    EXPECT_EQ(Config({"get", "mine.token", "--show-secrets"}).out, "s3cret\n");
}

class ArdvrelayctlSecret : public ArdvrelayctlConfig, public testing::WithParamInterface<const char*> {};

TEST_P(ArdvrelayctlSecret, IsMaskedWhereverItStandsInTheKey) {
    WriteText(kConfigFile, R"({"token":{"a":"s3cret"},"key":{"value":"s3cret"},"Token":"s3cret","PASSWD":"s3cret",
                               "mine":{"password":"s3cret","client_secret":"s3cret","credentials":["s3cret"],
                                       "url":"https://ann:s3 cr@et@h.example"}})");
    const auto result = Config({"get", GetParam()});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_THAT(result.out, HasSubstr("***"));
    EXPECT_THAT(result.out, Not(AnyOf(HasSubstr("s3"), HasSubstr("cr@"))));
    EXPECT_THAT(Config({"get", GetParam(), "--show-secrets"}).out, HasSubstr("s3"));
}

INSTANTIATE_TEST_SUITE_P(EachKey, ArdvrelayctlSecret,
                         testing::Values("token.a", "token", "key.value", "Token", "PASSWD", "mine", "mine.password",
                                         "mine.client_secret", "mine.credentials", "mine.url"),
                         [](const auto& each) {
                             std::string name = each.param;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

TEST_F(ArdvrelayctlConfig, SetsOneKeyAndLeavesTheRestOfTheFile) {
    WriteText(kConfigFile, R"({"mine":{"a":[1,{"b":null}]},"server_control":{"host":"old.example","extra":1},
                               "service":[{"id":"nonesuch","port":7}],"log_level":3,"pid":5})");
    const auto result = Config({"set", "server_control.host", "new.example"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "server_control.host: new.example\n");
    EXPECT_EQ(ReadText(kConfigFile), R"({
   "log_level" : 3,
   "mine" : {
      "a" : [
         1,
         {
            "b" : null
         }
      ]
   },
   "pid" : 5,
   "server_control" : {
      "extra" : 1,
      "host" : "new.example"
   },
   "service" : [
      {
         "id" : "nonesuch",
         "port" : 7
      }
   ]
}
)");
}

TEST_F(ArdvrelayctlConfig, KeepsComments) {
    WriteText(kConfigFile,
              "{\n   // talkative while the tunnel is new\n   \"log_level\" : 5, // notices\n   \"mine\" : 1\n}\n");
    Config({"set", "log_level", "6"});
    EXPECT_EQ(ReadText(kConfigFile),
              "{\n   // talkative while the tunnel is new\n   \"log_level\" : 6, // notices\n   \"mine\" : 1\n}\n");
    Config({"unset", "log_level"});
    EXPECT_EQ(ReadText(kConfigFile), "{\n   \"mine\" : 1\n}\n");
}

TEST_F(ArdvrelayctlConfig, MakesAMissingFileAndItsFolder) {
    std::filesystem::remove_all("/usr/ardv/etc");
    EXPECT_EQ(Config({"set", "tethra.enabled", "true"}).exitCode, 0);
    EXPECT_EQ(ReadText(kConfigFile), "{\n   \"tethra\" : {\n      \"enabled\" : true\n   }\n}\n");
    EXPECT_EQ(ModeOf(kConfigFile), 0644U);
}

TEST_F(ArdvrelayctlConfig, MakesFoldersThatOthersMayNotWriteToWhateverTheUmask) {
    for (const mode_t mask : {0U, 0077U}) {
        std::filesystem::remove_all("/usr/ardv");
        const mode_t old = umask(mask);
        const auto result = Config({"set", "tethra.enabled", "true"});
        umask(old);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        for (const char* folder : {"/usr/ardv", "/usr/ardv/etc", "/usr/ardv/etc/ardvrelayd"}) {
            EXPECT_EQ(ModeOf(folder), 0755U) << folder;
        }
    }
}

TEST_F(ArdvrelayctlConfig, DoesNotMakeAFolderThatTheUserMayHaveMisspelt) {
    const auto result = Run({"--config", "/etc/nonesuch/a.conf", "config", "set", "tethra.enabled", "true"});
    EXPECT_EQ(result.exitCode, 73);
    EXPECT_THAT(result.err, HasSubstr("cannot write the configuration /etc/nonesuch/a.conf: its folder: No such file"));
    EXPECT_FALSE(std::filesystem::exists("/etc/nonesuch"));
}

struct SetCase {
    const char* name;
    const char* key;
    const char* value;
};

class ArdvrelayctlSet : public ArdvrelayctlConfig, public testing::WithParamInterface<SetCase> {};

using ArdvrelayctlSetGood = ArdvrelayctlSet;

TEST_P(ArdvrelayctlSetGood, IsTakenAndReadBack) {
    const auto result = Config({"set", GetParam().key, "--", GetParam().value});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(Config({"get", GetParam().key}).out, std::string(GetParam().value) + "\n");
    EXPECT_EQ(Config({"check", "--strict"}).exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(
    EachValue, ArdvrelayctlSetGood,
    testing::Values(
        SetCase{"Identifier", "serverID", "box-1"}, SetCase{"Alias", "server_alias.alias", "attic"},
        SetCase{"NoAlias", "server_alias.alias", ""}, SetCase{"Url", "server_alias.url", "http://127.0.0.1:8080/base"},
        SetCase{"Seconds", "server_alias.poll_seconds", "1"}, SetCase{"Account", "server_kova.account", "Ann \xC3\xBC"},
        SetCase{"Host", "server_global.host", "a-1_b.example"}, SetCase{"Address4", "server_control.ip", "192.0.2.1"},
        SetCase{"Address6", "server_control.ip", "2001:db8::1"},
        SetCase{"Protocol", "server_waitcmd.protocol", "https"}, SetCase{"LowestPort", "server_global.port", "1"},
        SetCase{"HighestPort", "server_global.port", "65535"}, SetCase{"Page", "server_global.page", "a/b.php"},
        SetCase{"LogLevel", "log_level", "0"}, SetCase{"LogFile", "log_file", "/var/log/a b.log"},
        SetCase{"NoLogFile", "log_file", ""}, SetCase{"True", "disable_holepunch", "true"},
        SetCase{"False", "support_channel.enabled", "false"}),
    [](const auto& each) { return std::string(each.param.name); });

using ArdvrelayctlSetWrong = ArdvrelayctlSet;

TEST_P(ArdvrelayctlSetWrong, IsRefusedAndWritesNothing) {
    const std::string text = "{\"log_level\":3}";
    WriteText(kConfigFile, text);
    const auto result = Config({"set", GetParam().key, "--", GetParam().value});
    EXPECT_EQ(result.exitCode, 64);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, HasSubstr(GetParam().key)) << "names what is wrong";
    EXPECT_EQ(ReadText(kConfigFile), text);
}

INSTANTIATE_TEST_SUITE_P(
    EachValue, ArdvrelayctlSetWrong,
    testing::Values(SetCase{"UnknownKey", "nonesuch", "1"}, SetCase{"RunTimeMember", "pid", "1"},
                    SetCase{"Group", "server_alias", "{}"}, SetCase{"List", "service", "[]"},
                    SetCase{"IdentifierWithABlank", "serverID", "box 1"},
                    SetCase{"UrlOfAnotherProtocol", "server_alias.url", "ftp://a.example"},
                    SetCase{"UrlWithCredentials", "server_alias.url", "https://a:b@c.example"},
                    SetCase{"UrlWithASlash", "server_alias.url", "https://a.example/"},
                    SetCase{"EmptyUrl", "server_alias.url", ""}, SetCase{"NoTime", "server_alias.poll_seconds", "0"},
                    SetCase{"NegativeTime", "server_alias.poll_seconds", "-1"},
                    SetCase{"HugeNumber", "server_alias.poll_seconds", "99999999999"},
                    SetCase{"NumberWithAUnit", "server_alias.poll_seconds", "7d"},
                    SetCase{"AccountOfTwoLines", "server_kova.account", "a\nb"},
                    SetCase{"HostWithAPort", "server_global.host", "a.example:80"},
                    SetCase{"HostForAnAddress", "server_global.ip", "a.example"},
                    SetCase{"UnknownProtocol", "server_global.protocol", "ftp"},
                    SetCase{"PortZero", "server_global.port", "0"},
                    SetCase{"PortTooHigh", "server_global.port", "65536"},
                    SetCase{"LogLevelTooHigh", "log_level", "10"}, SetCase{"RelativeLogFile", "log_file", "a.log"},
                    SetCase{"Yes", "tethra.enabled", "yes"}, SetCase{"NoBoolean", "tethra.enabled", ""}),
    [](const auto& each) { return std::string(each.param.name); });

TEST_F(ArdvrelayctlConfig, RefusesAChangeThatWouldMakeTheConfigurationInvalid) {
    const auto result = Config({"set", "server_global.host", ""});
    EXPECT_EQ(result.exitCode, 78);
    EXPECT_THAT(result.err, HasSubstr(R"(nothing is written)"));
    EXPECT_THAT(result.err, HasSubstr(R"(server_global needs a "host" or an "ip")"));
    EXPECT_FALSE(std::filesystem::exists(kConfigFile));
    Config({"set", "server_global.ip", "192.0.2.1"});
    EXPECT_EQ(Config({"set", "server_global.host", ""}).exitCode, 0) << "the address takes its place";
}

TEST_F(ArdvrelayctlConfig, NamesTheFaultThatARefusalIsFor) {
    WriteText(kConfigFile, R"({"server_control":{"host":"a b"},"server_global":{"port":70000,"protocol":"ftp"}})");
    const auto result = Config({"set", "log_level", "5"});
    EXPECT_EQ(result.exitCode, 78);
    EXPECT_THAT(result.err, HasSubstr("would not be valid: server_global.protocol must be"))
        << "host and port are taken as they are";
}

TEST_F(ArdvrelayctlConfig, MendsAnInvalidConfiguration) {
    WriteText(kConfigFile, R"({"server_global":{"protocol":"ftp"}})");
    EXPECT_EQ(Config({"set", "log_level", "5"}).exitCode, 78) << "which is not what is wrong";
    EXPECT_THAT(Config({"set", "log_level", "5"}).err, HasSubstr("server_global.protocol must be"));
    EXPECT_EQ(Config({"set", "server_global.protocol", "https"}).exitCode, 0);
    WriteText(kConfigFile, R"({"server_global":"s3cret"})");
    EXPECT_THAT(Config({"set", "server_global.port", "1"}).err, HasSubstr("'config unset server_global' removes it"));
    EXPECT_EQ(Config({"unset", "server_global"}).exitCode, 0);
    EXPECT_EQ(ReadText(kConfigFile), "{}\n");
}

TEST_F(ArdvrelayctlConfig, BringsAKeyBackToItsDefault) {
    WriteText(kConfigFile, R"({"server_alias":{"alias":"attic","url":"http://a.example"},"tethra":{"enabled":true}})");
    EXPECT_EQ(Config({"unset", "server_alias.url"}).out, "server_alias.url: back to its default\n");
    EXPECT_EQ(Config({"get", "server_alias.url"}).out, std::string(kAliasServer) + "\n");
    EXPECT_EQ(Config({"unset", "tethra.enabled"}).exitCode, 0);
    EXPECT_EQ(ReadText(kConfigFile), "{\n   \"server_alias\" : {\n      \"alias\" : \"attic\"\n   }\n}\n");
    const auto again = Config({"unset", "tethra.enabled"});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.out, "tethra.enabled: was at its default already\n");
    EXPECT_EQ(Config({"unset", "nonesuch"}).exitCode, 64);
}

TEST_F(ArdvrelayctlConfig, ReportsAChangeToPrograms) {
    const auto set = RunJson({"config", "set", "log_level", "5"});
    EXPECT_EQ(set["file"], kConfigFile);
    EXPECT_EQ(set["key"], "log_level");
    EXPECT_EQ(set["value"], 5);
    EXPECT_EQ(set["changed"], true);
    EXPECT_EQ(RunJson({"config", "unset", "log_level"})["changed"], true);
    const auto unset = RunJson({"config", "unset", "log_level"});
    EXPECT_EQ(unset["changed"], false);
    EXPECT_TRUE(unset["value"].isNull());
    EXPECT_EQ(RunJson({"config", "set", "log_level", "x"})["exit_code"], 64);
}

struct HostileFile {
    const char* name;
    std::string text;
};

class ArdvrelayctlHostile : public ArdvrelayctlConfig, public testing::WithParamInterface<HostileFile> {};

TEST_P(ArdvrelayctlHostile, IsRefusedByEveryCommandAndStaysWhereItIs) {
    WriteText(kConfigFile, GetParam().text);
    for (const auto& arguments : std::vector<std::vector<std::string>>{{"config", "show"},
                                                                       {"config", "get", "log_level"},
                                                                       {"config", "set", "log_level", "5"},
                                                                       {"config", "unset", "log_level"},
                                                                       {"config", "check"},
                                                                       {"service", "list"},
                                                                       {"service", "list", "--all"},
                                                                       {"service", "add", "http"},
                                                                       {"service", "remove", "http"},
                                                                       {"service", "generate"}}) {
        const auto result = Run(arguments);
        EXPECT_EQ(result.exitCode, 78) << arguments[0] << ' ' << arguments[1];
        EXPECT_THAT(result.out + result.err, Not(HasSubstr("s3cret")));
    }
    EXPECT_TRUE(ReadText(kConfigFile) == GetParam().text);
    EXPECT_FALSE(std::filesystem::exists(std::string(kConfigFile) + ".bad"));
}

INSTANTIATE_TEST_SUITE_P(EachFile, ArdvrelayctlHostile,
                         testing::Values(HostileFile{"Text", "root:s3cret:0\n"}, HostileFile{"Array", "[\"s3cret\"]"},
                                         HostileFile{"Nothing", ""}, HostileFile{"TrailingComma", "{\"a\":1,}"},
                                         HostileFile{"DeepNesting", std::string(100000, '[')},
                                         HostileFile{"DeepNestingOfObjects", "{\"a\":" + std::string(5000, '[')},
                                         HostileFile{"TwoMebibytes", "{}" + std::string(2U << 20U, ' ')}),
                         [](const auto& each) { return std::string(each.param.name); });

TEST_F(ArdvrelayctlConfig, IgnoresSettingsOfTheWrongType) {
    WriteText(kConfigFile, R"({"log_level":"5","tethra":[],"server_alias":7,"service":{"id":"http"},"log_file":{}})");
    EXPECT_EQ(Config({"get", "log_level"}).out, "4\n");
    EXPECT_EQ(Config({"show"}).exitCode, 0);
    EXPECT_EQ(Run({"service", "list"}).out, "no service is listed\n");
    EXPECT_EQ(Config({"set", "log_level", "5"}).exitCode, 0);
    EXPECT_EQ(JsonOf(ReadText(kConfigFile))["tethra"], JsonOf("[]"));
}

TEST_F(ArdvrelayctlConfig, TakesOnlyARegularFile) {
    ASSERT_EQ(mkfifo("/run/pipe", 0600), 0);
    WriteText("/run/zero", "");
    const MountedFile device("/dev/zero", "/run/zero");  // not all users may write where devices are
    for (const char* path : {"/run/pipe", "/etc", "/run/zero"}) {
        for (const auto& arguments :
             std::vector<std::vector<std::string>>{{"show"}, {"set", "log_level", "5"}, {"check", path}}) {
            std::vector<std::string> command = {"--config", path, "config"};
            command.insert(command.end(), arguments.begin(), arguments.end());
            const auto result = Run(command);
            EXPECT_EQ(result.exitCode, 78) << path;
            EXPECT_THAT(result.out + result.err, HasSubstr("is not a regular file"));
        }
    }
    EXPECT_TRUE(std::filesystem::is_fifo("/run/pipe"));
}

}  // namespace
}  // namespace ardv::test
