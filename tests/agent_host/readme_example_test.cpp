// The README's example of the agent host's configuration works when copied
// as it stands: every line a directive, and the tape server's respawn
// limits given.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/agent_host/host_config.h"

namespace {

// Four blanks mark a README line as part of an indented block.
const char* const INDENT = "    ";

// The README's indented blocks that begin with a "library" directive,
// without their indent.
std::vector<std::string> library_blocks(const std::string& readme) {
  std::vector<std::string> blocks;
  std::istringstream lines(readme);
  std::string line, block;
  bool in_block = false;
  while (std::getline(lines, line)) {
    const bool indented = line.compare(0, 4, INDENT) == 0;
    // A block opens only at an indented line starting "library "; later indented lines join it
    // without their indent, e.g. "    library a.so" then "    service s _make_A" gives "library
    // a.so\nservice s _make_A\n".
    if (indented && (in_block || line.compare(4, 8, "library ") == 0)) {
      in_block = true;
      block += line.substr(4) + "\n";
      continue;
    }
    // Any line without the indent, a blank line included, ends the open block.
    if (in_block) blocks.push_back(block);
    in_block = false;
    block.clear();
  }
  // A block still open at the README's end is kept too.
  if (in_block) blocks.push_back(block);
  return blocks;
}

// The word after the first match of option in args, or empty when option is missing or is the last
// word.
std::string value_after(const std::vector<std::string>& args, const std::string& option) {
  auto at = std::find(args.begin(), args.end(), option);
  return at != args.end() && at + 1 != args.end() ? *(at + 1) : std::string();
}

TEST(Readme, AgentHostExampleIsAWorkingConfiguration) {
  std::ifstream in(README_PATH);
  ASSERT_TRUE(in) << README_PATH;
  std::stringstream text;
  text << in.rdbuf();
  const std::vector<std::string> blocks = library_blocks(text.str());
  // Exactly one library block is expected, so a second such example in the README fails here.
  ASSERT_EQ(blocks.size(), 1u);

  Host_Config config;
  std::string error;
  ASSERT_TRUE(parse_host_config(blocks[0], config, &error)) << error << "\n" << blocks[0];
  ASSERT_EQ(config.services.size(), 1u);
  const std::vector<std::string>& args = config.services[0].args;
  for (const char* option : {"--tapesrvd", "--config-file", "--pidfile"})
    EXPECT_NE(value_after(args, option), "") << option;
  for (const char* limit : {"--respawn-limit-count", "--respawn-limit-interval"}) {
    const std::string value = value_after(args, limit);
    // A limit must be all digits and not "0": "5" passes; "", "0" and "-1" fail.
    EXPECT_TRUE(!value.empty() && value.find_first_not_of("0123456789") == std::string::npos && value != "0")
        << limit << " " << value;
  }
}

}  // namespace
