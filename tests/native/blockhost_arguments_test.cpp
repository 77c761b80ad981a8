// blockhost's command line: what each command takes and every way to get it wrong.
#include "arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using blockhost::Arguments;
using blockhost::Command;
using blockhost::ParseArguments;
using Words = std::vector<std::string>;

TEST(Arguments, RunWithEveryOptionInAnyPlace) {
  const auto parsed = ParseArguments({"--steps", "10", "run", "--log-calls", "OstrelIn.dll", "--image=img.bin",
                                      "m.model", "--writes", "t.csv", "-v", "--output-file", "out.csv"});
  ASSERT_EQ(parsed.error, "");
  const Arguments& a = parsed.arguments;
  EXPECT_EQ(a.command, Command::kRun);
  EXPECT_TRUE(a.logCalls);
  EXPECT_TRUE(a.verbose);
  EXPECT_FALSE(ParseArguments({"run", "x.dll", "m.model", "--steps", "1"}).arguments.verbose);
  EXPECT_EQ(a.module, "OstrelIn.dll");
  EXPECT_EQ(a.model, "m.model");
  EXPECT_EQ(a.steps, 10);
  EXPECT_EQ(a.imageFile, "img.bin");
  EXPECT_EQ(a.writesFile, "t.csv");
  EXPECT_EQ(a.outputFile, "out.csv");
}

TEST(Arguments, RunTakesAWallClockStepTime) {
  auto parsed = ParseArguments({"run", "x.dll", "m.model", "--steps", "5", "--step-ms", "$14"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.arguments.stepMs, 20);
  parsed = ParseArguments({"run", "x.dll", "m.model", "--steps", "5"});
  EXPECT_EQ(parsed.arguments.stepMs, 0) << "without it the steps are not paced";
}

TEST(Arguments, RunTakesATimeColumn) {
  auto parsed = ParseArguments({"run", "x.dll", "m.model", "--steps", "5", "--time"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_TRUE(parsed.arguments.timeColumn);
  parsed = ParseArguments({"run", "x.dll", "m.model", "--steps", "5"});
  EXPECT_FALSE(parsed.arguments.timeColumn) << "without it the table stays as it was";
  parsed = ParseArguments({"check", "x.dll", "m.model", "--time"});
  EXPECT_EQ(parsed.error, "--steps, --step-ms, --time, --image, --writes, --output-file and --plot belong to run");
}

TEST(Arguments, CheckTakesTheBridgesSettingsFile) {
  auto parsed = ParseArguments({"check", "x.dll", "m.model", "--ini", "plc.ini"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.arguments.iniFile, "plc.ini");
  EXPECT_EQ(ParseArguments({"check", "x.dll", "m.model"}).arguments.iniFile, "") << "beside MODULE then";
  EXPECT_EQ(ParseArguments({"run", "x.dll", "m", "--steps", "1", "--ini", "a"}).error, "--ini belongs to check and cert");
  EXPECT_EQ(ParseArguments({"check", "x.dll", "m", "--ini", "a", "--ini=b"}).error, "--ini given twice");
}

TEST(Arguments, CertTakesTheSettingsFileAndRenew) {
  auto parsed = ParseArguments({"cert"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.arguments.command, Command::kCert);
  EXPECT_FALSE(parsed.arguments.renew);
  EXPECT_EQ(parsed.arguments.iniFile, "") << "the current folder's then";
  parsed = ParseArguments({"--renew", "cert", "--ini=C:\\b\\OSL_S7AG.ini"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_TRUE(parsed.arguments.renew);
  EXPECT_EQ(parsed.arguments.iniFile, "C:\\b\\OSL_S7AG.ini");
}

TEST(Arguments, InfoEditAndSaveWithLinesAfterTheOptionsEnd) {
  auto parsed = ParseArguments({"info", "x.dll"});
  EXPECT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.arguments.command, Command::kInfo);
  EXPECT_EQ(parsed.arguments.model, "");

  parsed = ParseArguments({"edit", "x.dll", "m.model"});
  EXPECT_EQ(parsed.arguments.command, Command::kEdit);
  EXPECT_EQ(parsed.arguments.model, "m.model");

  parsed = ParseArguments({"save", "x.dll", "m.model", "0", "W2 // speed", "--", "-5", "--steps"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.arguments.lines, (Words{"0", "W2 // speed", "-5", "--steps"}));

  parsed = ParseArguments({"save", "x.dll", "m.model"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_TRUE(parsed.arguments.lines.empty());
}

TEST(Arguments, CheckAndRunWithAPlot) {
  auto parsed = ParseArguments({"check", "x.dll", "m.model"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.arguments.command, Command::kCheck);
  EXPECT_EQ(parsed.arguments.module, "x.dll");
  EXPECT_EQ(parsed.arguments.model, "m.model");

  parsed = ParseArguments({"run", "x.dll", "--plot=run.svg", "m.model", "--steps", "3"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.arguments.plotFile, "run.svg");
  EXPECT_EQ(parsed.arguments.outputFile, "");
}

TEST(Arguments, HelpAndVersionWinOverEverythingElse) {
  EXPECT_EQ(ParseArguments({"--help"}).arguments.command, Command::kHelp);
  EXPECT_EQ(ParseArguments({"run", "-h", "--bogus"}).arguments.command, Command::kHelp);
  const auto parsed = ParseArguments({"--bogus", "--version", "--help"});
  EXPECT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.arguments.command, Command::kVersion);
}

struct BadLine {
  Words words;
  const char* error;
};

const BadLine kBadLines[] = {
    {{}, "no command given"},
    {{"--log-calls"}, "no command given"},
    {{"start", "x.dll"}, "unknown command start"},
    {{"info"}, "info: too few arguments"},
    {{"info", "x.dll", "m", "extra"}, "info: too many arguments"},
    {{"run", "x.dll", "--steps", "3"}, "run: too few arguments"},
    {{"run", "x.dll", "m"}, "run needs --steps N"},
    {{"run", "x.dll", "m", "--steps"}, "--steps needs a value"},
    {{"run", "x.dll", "m", "--steps="}, "--steps needs a value"},
    {{"run", "x.dll", "m", "--steps", "-1"}, "--steps needs a whole number from 0 to 2147483647, not \"-1\""},
    {{"run", "x.dll", "m", "--steps", "ten"}, "--steps needs a whole number from 0 to 2147483647, not \"ten\""},
    {{"run", "x.dll", "m", "--steps", "99999999999"},
     "--steps needs a whole number from 0 to 2147483647, not \"99999999999\" (too large)"},
    {{"run", "x.dll", "m", "--steps", "1", "--steps", "2"}, "--steps given twice"},
    {{"run", "x.dll", "m", "--steps", "1", "--image", "a", "--image", "b"}, "--image given twice"},
    {{"run", "x.dll", "m", "--steps", "1", "--trace", "t"}, "unknown option --trace"},
    {{"run", "x.dll", "m", "--steps", "1", "--step-ms", "-5"}, "--step-ms needs a whole number from 0 to 2147483647, not \"-5\""},
    {{"run", "x.dll", "m", "--steps", "1", "--step-ms=1", "--step-ms", "2"}, "--step-ms given twice"},
    {{"run", "x.dll", "m", "--steps", "1", "--step-ms"}, "--step-ms needs a value"},
    {{"edit", "x.dll"}, "edit: too few arguments"},
    {{"check", "x.dll"}, "check: too few arguments"},
    {{"check", "x.dll", "m", "extra"}, "check: too many arguments"},
    {{"check", "x.dll", "m", "--plot", "p.svg"}, "--steps, --step-ms, --time, --image, --writes, --output-file and --plot belong to run"},
    {{"run", "x.dll", "m", "--steps", "1", "--plot"}, "--plot needs a value"},
    {{"run", "x.dll", "m", "--steps", "1", "--plot", "a.svg", "--plot=b.svg"}, "--plot given twice"},
    {{"save", "x.dll"}, "save: too few arguments"},
    {{"save", "x.dll", "m", "-5"}, "unknown option -5 (a LINE that starts with '-' goes after --: save MODULE MODEL -- LINE...)"},
    {{"save", "x.dll", "m", "-$10"}, "unknown option -$10 (a LINE that starts with '-' goes after --: save MODULE MODEL -- LINE...)"},
    {{"info", "x.dll", "--steps", "4"}, "--steps, --step-ms, --time, --image, --writes, --output-file and --plot belong to run"},
    {{"save", "x.dll", "m", "--step-ms", "5"}, "--steps, --step-ms, --time, --image, --writes, --output-file and --plot belong to run"},
    {{"edit", "x.dll", "m", "--output-file", "o"}, "--steps, --step-ms, --time, --image, --writes, --output-file and --plot belong to run"},
    {{"cert", "x.dll"}, "cert: too many arguments"},
    {{"check", "x.dll", "m", "--renew"}, "--renew belongs to cert"},
    {{"cert", "--steps", "1"}, "--steps, --step-ms, --time, --image, --writes, --output-file and --plot belong to run"},
    {{"cert", "--node", "i=85"}, "--node, --depth, --area, --plc and --user belong to browse"},
};

TEST(Arguments, BrowseTakesAnEndpointAndItsOptions) {
  auto parsed = ParseArguments({"browse", "opc.tcp://plc:4840", "--node", "ns=3;s=\"DB1\"", "--depth=2", "--area",
                                "4", "--plc", "2", "--user", "operator"});
  ASSERT_EQ(parsed.error, "");
  const Arguments& a = parsed.arguments;
  EXPECT_EQ(a.command, Command::kBrowse);
  EXPECT_EQ(a.browseUrl, "opc.tcp://plc:4840");
  EXPECT_EQ(a.browseNode, "ns=3;s=\"DB1\"");
  EXPECT_EQ(a.browseDepth, 2);
  EXPECT_EQ(a.browseArea, 4);
  EXPECT_EQ(a.browsePlc, 2);
  EXPECT_EQ(a.browseUser, "operator");
  parsed = ParseArguments({"browse", "opc.tcp://plc"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.arguments.browseDepth, -1) << "the default depth then";
  EXPECT_EQ(parsed.arguments.browseArea, 0) << "no section then";
  struct {
    Words words;
    const char* error;
  } const bad[] = {
      {{"browse"}, "browse: too few arguments"},
      {{"browse", "opc.tcp://a", "opc.tcp://b"}, "browse: too many arguments"},
      {{"browse", "opc.tcp://a", "--depth", "0"}, "--depth needs a whole number from 1 to 64, not \"0\""},
      {{"browse", "opc.tcp://a", "--area", "x"}, "--area needs a whole number from 1 to 9999, not \"x\""},
      {{"browse", "opc.tcp://a", "--depth", "2", "--depth", "3"}, "--depth given twice"},
      {{"browse", "opc.tcp://a", "--user", "a", "--user", "b"}, "--user given twice"},
      {{"browse", "opc.tcp://a", "--plc", "2"}, "--plc numbers the PLC of --area's section"},
      {{"browse", "opc.tcp://a", "--once"}, "--once belongs to watch"},
      {{"watch", "--node", "i=85"}, "--node, --depth, --area, --plc and --user belong to browse"},
      {{"browse", "opc.tcp://a", "--user", "u", "--password", "secret"},
       "browse takes no password on its command line, where every process can read it: it asks for it at the "
       "console, or takes it from BLOCKHOST_OPCUA_PASSWORD"},
  };
  for (const auto& b : bad) EXPECT_EQ(ParseArguments(b.words).error, b.error) << b.words.back();
}

TEST(Arguments, EachMistakeHasItsOwnMessage) {
  for (const BadLine& bad : kBadLines) {
    std::string line;
    for (const std::string& word : bad.words) line += word + " ";
    EXPECT_EQ(ParseArguments(bad.words).error, bad.error) << line;
  }
}

}  // namespace
