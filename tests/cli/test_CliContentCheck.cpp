// Will it open: the check reads each selected file's recoverable bytes and
// says "opens" or where it is damaged. The fixture's lost files had half
// their clusters taken by files deleted since, whose records now hold other
// files, so the estimate sees nothing; their copies kept every cluster.
#include "tests/cli/CliRun.h"
#include "tests/support/FixtureVolumes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::size_t kOverwriteColumn = 4;
constexpr std::size_t kPathColumn = 8;
constexpr std::size_t kCheckColumn = 11;

std::vector<std::string> Fields(const std::string& ARow) {
  std::vector<std::string> fields;
  for (std::size_t start = 0;;) {
    const std::size_t tab = ARow.find('\t', start);
    fields.push_back(ARow.substr(start, tab - start));
    if (tab == std::string::npos)
      return fields;
    start = tab + 1;
  }
}

TEST(CliContentCheck, TheCheckFindsTheDamageTheEstimateCannotSee) {
  const std::string image = testsupport::FixtureImage("contentcheck");
  const testsupport::CommandResult run = clirun::Cli({"check", image, "--select", "all", "--format", "tsv"});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  const std::vector<std::string> rows = testsupport::SplitLines(run.Out);
  ASSERT_FALSE(rows.empty());
  EXPECT_THAT(rows.front(), testing::EndsWith("\tsnapshot\tcheck"));

  int damaged = 0, opens = 0;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i]);
    const std::vector<std::string> fields = Fields(rows[i]);
    ASSERT_EQ(fields.size(), kCheckColumn + 1);
    const std::string& path = fields[kPathColumn];
    EXPECT_EQ(fields[kOverwriteColumn], "0.00");
    if (path.find("/Lost/") != std::string::npos) {
      // A place: a byte offset, or the part of the archive.
      EXPECT_THAT(fields[kCheckColumn], testing::AnyOf(StartsWith("damaged at byte "), StartsWith("damaged in ")));
      ++damaged;
    } else {
      EXPECT_THAT(path, HasSubstr("/Intact/"));
      EXPECT_EQ(fields[kCheckColumn], "opens");
      ++opens;
    }
  }
  EXPECT_EQ(damaged, 4);
  EXPECT_EQ(opens, 4);
}

TEST(CliContentCheck, OtherFormatsCarryTheVerdictAndTheScanListingIsUnchanged) {
  const std::string image = testsupport::FixtureImage("contentcheck");
  const testsupport::CommandResult json =
      clirun::Cli({"check", image, "--path", "/Intact/paper.pdf", "--format", "json"});
  ASSERT_EQ(json.ExitCode, 0) << json.Err;
  EXPECT_THAT(json.Out, HasSubstr("\"claimed_by\": [], \"check\": \"opens\"}"));
  const testsupport::CommandResult tree = clirun::Cli({"check", image, "--path", "/Lost/picture.png"});
  EXPECT_THAT(tree.Out, HasSubstr("picture.png  5.4 KiB, 0.00% overwritten  [deleted]  damaged at byte 0"));

  const testsupport::CommandResult scan = clirun::Cli({"scan", image, "--format", "tsv"});
  EXPECT_THAT(testsupport::SplitLines(scan.Out).front(), testing::EndsWith("\tsnapshot"));

  const testsupport::CommandResult nothing = clirun::Cli({"check", image});
  EXPECT_EQ(nothing.ExitCode, 2);
  EXPECT_THAT(nothing.Err, HasSubstr("Nothing to check: give --select or --path."));
}

} // namespace
