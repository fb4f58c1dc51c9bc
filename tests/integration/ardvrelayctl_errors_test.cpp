// SPDX-License-Identifier: Apache-2.0
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <filesystem>

#include "ardvrelayctl_fixture.h"

namespace ardv::test {
namespace {

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

constexpr uid_t kSomebody = 65534;
constexpr std::size_t kMaxConfiguration = 1U << 20U;

void SetMode(const std::string& path, unsigned mode) {
    std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode));
}

/** Runs the tool by a shell, which redirects its standard descriptors. */
ProgramResult RunRedirected(const std::string& arguments, const std::string& redirections) {
    return RunProgram({"sh", "-c", std::string("exec '") + ARDV_RELAYCTL + "' " + arguments + " " + redirections});
}

struct WrongFile {
    const char* name;
    std::string text;
    const char* reason;
};

class ArdvrelayctlWrongFile : public ArdvrelayctlAlias, public testing::WithParamInterface<WrongFile> {
protected:
    static constexpr const char kFile[] = "/etc/wrong.conf";

    static void ExpectRefused(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"--config", kFile, "alias"});
        const auto result = Run(arguments);
        EXPECT_EQ(result.exitCode, 78);
        EXPECT_EQ(result.out, "");
        EXPECT_THAT(result.err, StartsWith(std::string("ardvrelayctl: the configuration ") + kFile + " "));
        EXPECT_THAT(result.err, HasSubstr(GetParam().reason));
        EXPECT_THAT(result.err, Not(HasSubstr("s3cret"))) << "nothing of the file is shown";
    }
};

TEST_P(ArdvrelayctlWrongFile, IsRefusedAndStaysAsItIs) {
    WriteText(kFile, GetParam().text);
    SetMode(kFile, 0600);
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"map"}, {"keep-alive"}, {"query"}, {"delete"}, {"map", "--dry-run"}, {"status"}}) {
        ExpectRefused(arguments);
    }
    EXPECT_EQ(ReadText(kFile), GetParam().text);
    EXPECT_EQ(ModeOf(kFile), 0600U);
    EXPECT_FALSE(std::filesystem::exists(std::string(kFile) + ".bad"));
    EXPECT_TRUE(server.Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    EachFile, ArdvrelayctlWrongFile,
    testing::Values(WrongFile{"Accounts", "root:$6$s3cret:19000:0:99999:7:::\n", "not a JSON object"},
                    WrongFile{"Identity", "serial=\"AV0000000001\"\ntoken=\"s3cret\"\n", "not a JSON object"},
                    WrongFile{"Array", "[\"s3cret\"]", "not a JSON object"},
                    WrongFile{"Nothing", "", "not a JSON object"},
                    WrongFile{"DeepNesting", std::string(100000, '['), "not a JSON object"},
                    WrongFile{"DeepNestingOfObjects", "{\"a\":" + std::string(5000, '['), "not a JSON object"},
                    WrongFile{"OneByteTooMuch", "{}" + std::string(kMaxConfiguration - 1, ' '), "too large"},
                    WrongFile{"ServerOfNoKnownProtocol", R"({"server_global":{"protocol":"s3cret"}})", "not valid"}),
    [](const auto& each) { return std::string(each.param.name); });

TEST_F(ArdvrelayctlAlias, ReadsAConfigurationOfTheLargestSize) {
    std::string text = ReadText(kConfigFile);
    text.resize(kMaxConfiguration, ' ');
    WriteText(kConfigFile, text);
    EXPECT_EQ(Alias({"map"}).exitCode, 0);
}

TEST_F(ArdvrelayctlAlias, LeavesADamagedDefaultConfigurationWhereItIs) {
    WriteText(kConfigFile, "{ damaged");
    EXPECT_EQ(Alias({"map"}).exitCode, 78);
    EXPECT_EQ(ReadText(kConfigFile), "{ damaged");
}

TEST_F(ArdvrelayctlAlias, TakesOnlyARegularFileForAConfiguration) {
    ASSERT_EQ(mkfifo("/run/pipe", 0600), 0);
    for (const char* path : {"/run/pipe", "/etc", "/dev/zero"}) {
        const auto result = Run({"--config", path, "alias", "map"});
        EXPECT_EQ(result.exitCode, 78);
        EXPECT_THAT(result.err, HasSubstr("is not a regular file")) << path;
    }
    EXPECT_THAT(Run({"--config", "/nonexistent", "alias", "map"}).err, HasSubstr("No such file"));
}

TEST_F(ArdvrelayctlAlias, DoesNotTrustAConfigurationThatSomebodyElsePutIntoASharedFolder) {
    std::filesystem::copy(kConfigFile, "/tmp/planted.conf");
    EXPECT_EQ(Run({"--config", "/tmp/planted.conf", "alias", "map"}).exitCode, 0);
    ASSERT_EQ(chown("/tmp/planted.conf", kSomebody, kSomebody), 0);
    const auto planted = Run({"--config", "/tmp/planted.conf", "alias", "map"});
    EXPECT_EQ(planted.exitCode, 78);
    EXPECT_THAT(planted.err, HasSubstr("is not trusted"));
    std::filesystem::create_symlink(kConfigFile, "/tmp/link.conf");
    EXPECT_EQ(Run({"--config", "/tmp/link.conf", "alias", "map"}).exitCode, 78);
    std::filesystem::copy(kConfigFile, "/tmp/first.conf");
    std::filesystem::create_hard_link("/tmp/first.conf", "/tmp/second.conf");
    EXPECT_EQ(Run({"--config", "/tmp/second.conf", "alias", "map"}).exitCode, 78);
}

TEST_F(ArdvrelayctlAlias, FailsWhereItsOutputCannotBeWritten) {
    const std::string all[] = {"alias map",           "alias map --json", "alias query", "alias status",
                               "alias map --dry-run", "--help",           "--version",   "alias map --nonsense --json"};
    for (const auto& arguments : all) {
        for (const char* redirection : {">/dev/full", ">&-"}) {
            const auto result = RunRedirected(arguments, redirection);
            EXPECT_EQ(result.exitCode, 74) << arguments << " " << redirection;
            EXPECT_THAT(result.err, HasSubstr("cannot write to standard output"));
        }
    }
    EXPECT_THAT(RunRedirected("--help", ">/dev/full").err, HasSubstr("No space left on device"));
    EXPECT_THAT(Run({"--help"}).out, HasSubstr("  74  "));
}

TEST_F(ArdvrelayctlAlias, RecordsTheOutcomeThoughNobodyReadsItsOutput) {
    std::array<int, 2> ends = {};
    ASSERT_EQ(pipe(ends.data()), 0);
    close(ends[0]);
    const std::string nobody = std::to_string(ends[1]);
    const auto before = std::signal(SIGPIPE, SIG_DFL);  // which the tool would inherit
    const auto result = RunRedirected("--verbose alias map", ">&" + nobody + " 2>&" + nobody);
    std::signal(SIGPIPE, before);
    close(ends[1]);
    EXPECT_EQ(result.exitCode, 74);
    EXPECT_EQ(Alias({"status"}).out, "success\n");
}

TEST_F(ArdvrelayctlAlias, KeepsFilesOutOfThePlaceOfAClosedDescriptor) {
    for (const char* redirection : {"<&-", "2>&-", "<&- 2>&-"}) {
        const auto result = RunRedirected("--verbose alias map", redirection);
        EXPECT_EQ(result.exitCode, 0) << redirection;
        EXPECT_EQ(result.out, "success\n");
        EXPECT_EQ(Parse(ReadText(kStatusFile))["status"], "success");
    }
    EXPECT_EQ(RunRedirected("alias map --password-file -", "<&-").exitCode, 78);
}

void ExpectFailure(const ProgramResult& result, int exitCode) {
    EXPECT_EQ(result.exitCode, exitCode);
    const auto report = Parse(result.out);
    EXPECT_EQ(report["exit_code"], exitCode);
    EXPECT_FALSE(report["error"].asString().empty());
    EXPECT_THAT(result.err, StartsWith("ardvrelayctl: " + report["error"].asString() + "\n"));
}

TEST_F(ArdvrelayctlAlias, TellsProgramsOfItsFailuresInJson) {
    ExpectFailure(Alias({"map", "--json", "--no-such"}), 64);
    ExpectFailure(Run({"--json"}), 64);
    ExpectFailure(Alias({"map", "--json", "--password-file", "/nonexistent"}), 78);
    ExpectFailure(Run({"--config", "/nonexistent", "alias", "status", "--json"}), 78);
    EXPECT_EQ(Alias({"map", "--no-such"}).out, "");
    EXPECT_EQ(Alias({"map", "--password-file", "/nonexistent"}).out, "");
}

TEST_F(ArdvrelayctlAlias, ReportsAStatusFileThatCannotBeWritten) {
    ASSERT_EQ(mount("/tmp", "/tmp", nullptr, MS_BIND | MS_REC, nullptr), 0);
    ASSERT_EQ(mount(nullptr, "/tmp", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    const auto words = Alias({"map"});
    const auto json = Alias({"map", "--json"});
    ASSERT_EQ(umount2("/tmp", MNT_DETACH), 0);
    EXPECT_EQ(words.out, "success\n") << "the alias is mapped all the same";
    EXPECT_EQ(words.exitCode, 73);
    EXPECT_THAT(words.err, HasSubstr("could not be recorded"));
    ExpectFailure(json, 73);
    EXPECT_EQ(Parse(json.out)["result"], "success");
}

TEST_F(ArdvrelayctlAlias, NamesTheCauseOfAnExchangeThatFailed) {
    server.SetFault(R"({"kind":"garbage","variant":"protocol"})");
    const auto result = Alias({"keep-alive"});
    EXPECT_EQ(result.out, "error_unknown\n");
    EXPECT_EQ(result.err,
              "ardvrelayctl: the exchange failed: no answer that can be trusted or understood (--verbose tells "
              "more)\n");
    AnswerWith("goodness");
    EXPECT_EQ(Alias({"keep-alive"}).err,
              "ardvrelayctl: the answer is not one of this protocol (--verbose tells more)\n");
}

TEST_F(ArdvrelayctlAlias, NamesTheCauseOfAMissingIdentity) {
    std::filesystem::remove("/etc/ardv/identity.conf");
    EXPECT_THAT(Alias({"map"}).err, HasSubstr("serial and token are missing or cannot be read in its token store "
                                              "(--verbose tells more)\n"));
}

struct UrlCase {
    const char* name;
    const char* url;
    const char* reason;
};

class ArdvrelayctlUrl : public ArdvrelayctlAlias, public testing::WithParamInterface<UrlCase> {};

TEST_P(ArdvrelayctlUrl, IsRefusedWithoutBeingRepeated) {
    for (const auto& result :
         {Alias({"map", "--url", GetParam().url}), Alias({"query", "--dry-run", "--json", "--url", GetParam().url})}) {
        EXPECT_EQ(result.exitCode, 64);
        EXPECT_THAT(result.err, HasSubstr(GetParam().reason));
        EXPECT_THAT(result.out + result.err, Not(HasSubstr("s3cret")));
    }
}

TEST_P(ArdvrelayctlUrl, IsRefusedInTheConfigurationToo) {
    Configure("attic", GetParam().url);
    const auto result = Alias({"map", "--dry-run"});
    EXPECT_EQ(result.exitCode, 78);
    EXPECT_THAT(result.err, HasSubstr(GetParam().reason));
    EXPECT_THAT(result.out + result.err, Not(HasSubstr("s3cret")));
    EXPECT_EQ(Alias({"map", "--dry-run", "--url", server.HttpUrl()}).exitCode, 0) << "which the configured one is not";
}

INSTANTIATE_TEST_SUITE_P(
    EachUrl, ArdvrelayctlUrl,
    testing::Values(UrlCase{"Password", "http://ann:s3cret@alias.tethra.example", "no user name and no password"},
                    UrlCase{"UserName", "https://s3cret@alias.tethra.example", "no user name and no password"},
                    UrlCase{"Query", "https://alias.tethra.example/?token=s3cret", "no query and no fragment"},
                    UrlCase{"Fragment", "https://alias.tethra.example/#s3cret", "no query and no fragment"},
                    UrlCase{"EmptyQuery", "https://alias.tethra.example?", "no query and no fragment"},
                    UrlCase{"OtherProtocol", "ftp://s3cret.example", "begins with http:// or https://"},
                    UrlCase{"File", "file:///etc/s3cret", "begins with http:// or https://"},
                    UrlCase{"Capitals", "HTTPS://s3cret.example", "begins with http:// or https://"},
                    UrlCase{"NoProtocol", "s3cret.example", "begins with http:// or https://"},
                    UrlCase{"NoHost", "https://", "no valid URL"},
                    UrlCase{"LineFeed", "https://s3cret.example\n", "no valid URL"}),
    [](const auto& each) { return std::string(each.param.name); });

TEST_F(ArdvrelayctlAlias, DoesNotRepeatAPasswordInAnArgumentThatItDoesNotKnow) {
    const auto result = Alias({"status", "--json", "--url", "http://ann:s3cret@alias.tethra.example/a@b"});
    ExpectFailure(result, 64);
    EXPECT_THAT(result.err, HasSubstr("not expected: --url\n"));
    EXPECT_THAT(result.out + result.err, Not(HasSubstr("s3cret")));
}

TEST_F(ArdvrelayctlAlias, TakesAnEmptyOptionForAMistake) {
    for (const char* option : {"--alias", "--url", "--account", "--account-id", "--password-file", "--auth-key-file"}) {
        const auto result = Alias({"map", option, ""});
        EXPECT_EQ(result.exitCode, 64);
        EXPECT_THAT(result.err, HasSubstr(option));
    }
    EXPECT_TRUE(server.Requests().empty()) << "the configured alias is not meant";
}

TEST_F(ArdvrelayctlAlias, RefusesASecretThatOthersMayReadOrWrite) {
    WriteText("/root/password", "s3cret\n");
    for (const unsigned mode : {0640U, 0620U, 0604U, 0602U, 0644U}) {
        SetMode("/root/password", mode);
        for (const char* option : {"--password-file", "--auth-key-file"}) {
            const auto result = Alias({"map", option, "/root/password"});
            EXPECT_EQ(result.exitCode, 78);
            EXPECT_THAT(result.err, HasSubstr("/root/password is open to other users"));
        }
    }
    SetMode("/root/password", 0600);
    EXPECT_EQ(Alias({"map", "--password-file", "/root/password"}).exitCode, 0);
    SetMode("/root/password", 0400);
    EXPECT_EQ(Alias({"map", "--password-file", "/root/password"}).exitCode, 0);
}

TEST_F(ArdvrelayctlAlias, RefusesASecretOfAnotherUser) {
    WriteText("/root/password", "s3cret\n");
    SetMode("/root/password", 0600);
    ASSERT_EQ(chown("/root/password", kSomebody, kSomebody), 0);
    const auto result = Alias({"map", "--password-file", "/root/password"});
    EXPECT_EQ(result.exitCode, 78);
    EXPECT_THAT(result.err, HasSubstr("belongs to another user"));
}

TEST_F(ArdvrelayctlAlias, TakesTwoSecretsFromStandardInput) {
    EXPECT_EQ(Alias({"map", "--password-file", "-", "--auth-key-file", "-"}, "s3cret\nk3y\n").exitCode, 0);
    const auto body = server.Requests()[0]["body"].asString();
    EXPECT_THAT(body, HasSubstr("kova_password=s3cret&"));
    EXPECT_THAT(body, HasSubstr("auth_key=k3y&"));
}

TEST_F(ArdvrelayctlAlias, TakesASecretOfTheLargestSizeAndNoLargerOne) {
    const std::string largest(4096, 'x');
    Alias({"map", "--password-file", "-"}, largest + "\n");
    EXPECT_THAT(server.Requests()[0]["body"].asString(), HasSubstr("kova_password=" + largest + "&"));
    const auto result = Alias({"map", "--password-file", "-"}, largest + "x");
    EXPECT_EQ(result.exitCode, 78);
    EXPECT_THAT(result.err, HasSubstr("too long"));
    EXPECT_THAT(Alias({"map", "--password-file", "-"}, "\nrest").err, HasSubstr("is empty"));
}

}  // namespace
}  // namespace ardv::test
