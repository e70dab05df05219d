/*
 * Drives the picture commands from raw JSON arguments or tool ids down to the files they write in
 * a temporary folder. The first test registers the commands in a table of its own, decodes
 * argument text against the command's spec and hands the result to the command body with a test
 * application as context. The second goes through the runner, whose registrations are shared
 * state: it resets them before hooking in the picture tools and again at the end.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/commands.hpp"
#include "common/testing.hpp"
#include "images/commands.hpp"
#include "images/images.hpp"
#include "images/test_support.hpp"
#include "runner/runner.hpp"
#include "runner/tool_tree.hpp"

namespace ostl::images {
namespace {

using namespace testing;

TEST(Commands, ConvertImagesBodyAndRecordDecoder) {
  common::CommandTable table;
  register_commands(table);
  const common::CommandSpec* spec = table.find("convert_images");
  ASSERT_NE(spec, nullptr);
  TempDir dir;
  write_file(dir / "a.png", *encode_png(photo(50, 40)));
  const std::string a = (dir / "a.png").string();
  // Three option sets that must fail while the arguments are decoded: quality left out, quality at
  // 256, and a crop with a single number.
  for (const char* bad : {R"({"format":"png"})", R"({"format":"png","quality":256})", R"({"format":"png","quality":85,"crop":[1]})"}) {
    auto args = common::decode_args(*spec, table, fmt::format(R"({{"paths":["{}"],"options":{}}})", a, bad));
    EXPECT_FALSE(args) << bad;
  }
  auto args = common::decode_args(*spec, table, fmt::format(R"({{"paths":["{}","{}"],"options":{{"format":"jpg","maxWidth":20,"quality":80}}}})", a, a));
  ASSERT_TRUE(args) << args.error();
  common::testing::TestApp t;
  const std::string window = "main";
  common::Context ctx{*t.app, window};
  auto answer = (*table.body("convert_images"))(*args, ctx);
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(answer->size(), 2u);
  EXPECT_EQ((*answer)[0]["input"], a);
  EXPECT_EQ((*answer)[0]["error"], nullptr);
  // The same input is listed twice, so the two results must not land on one name.
  EXPECT_NE((*answer)[0]["output"], (*answer)[1]["output"]);
  auto out = open_picture(fs::path((*answer)[0]["output"].template get<std::string>()));
  ASSERT_TRUE(out);
  // 50 by 40 held to a width of 20 gives 40 * 20 / 50 = 16 rows.
  EXPECT_EQ(out->picture.width, 20u);
  EXPECT_EQ(out->picture.height, 16u);
}

TEST(Commands, RunnerRunsPictureActionsAndFamilies) {
  runner::reset_registrations();
  register_runner_hooks();
  TempDir dir;
  write_file(dir / "a.png", *encode_png(photo(60, 40)));
  write_file(dir / "b.png", *encode_png(photo(30, 30)));
  write_file(dir / "bad.png", "no");
  common::testing::TestApp t;
  auto run = [&](std::string_view id, std::vector<fs::path> paths) { return runner::run_tool(id, paths, {}, *t.app); };
  // One readable and one broken input: the broken one must not stop the other from being written.
  auto rot = run("rot:rot90", {dir / "a.png", dir / "bad.png"});
  ASSERT_EQ(rot.created.size(), 1u) << rot.message;
  EXPECT_EQ(rot.created[0].filename(), "a (right).png");
  EXPECT_TRUE(rot.message.starts_with("Rotated")) << rot.message;
  auto joined = run("join:side", {dir / "a.png", dir / "b.png"});
  EXPECT_EQ(joined.message, "Put 2 pictures together.");
  ASSERT_EQ(joined.created.size(), 1u);
  EXPECT_EQ(joined.created[0].filename(), "Combined.jpg");
  auto each = run("pdf:each", {dir / "b.png"});
  ASSERT_EQ(each.created.size(), 1u) << each.message;
  EXPECT_EQ(each.created[0].filename(), "b.pdf");
  runner::reset_registrations();
}

}  // namespace
}  // namespace ostl::images
