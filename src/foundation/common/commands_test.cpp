/*
 * Tests the command table, the decoding of arguments and the dispatcher. The table and decoding
 * tests need nothing but a CommandTable, while the dispatcher tests also build a TestApp, attach
 * small bodies and read each answer through a future. Every test makes its own table, so bodies
 * and record decoders attached in one don't reach another.
 */
#include "common/commands.hpp"

#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "common/testing.hpp"

namespace ostl::common {
namespace {

using namespace std::chrono_literals;
using testing::make_call;
using testing::TestApp;

// The command names grouped by length, as an independent listing to hold the table against.
const std::vector<std::pair<std::size_t, std::vector<std::string_view>>> kNamesByLength = {
    {9, {"clip_list", "clip_copy", "share_get", "search_do"}},
    {10, {"clip_paste", "clip_clear", "saved_list", "saved_note", "wheel_plan", "run_choice", "trim_video", "share_send"}},
    {11, {"wheel_click", "wheel_drawn", "savings_get", "clip_delete", "saved_paste", "search_drag", "search_open"}},
    {12, {"wheel_cancel", "gallery_hide", "gallery_drag", "saved_delete", "settings_get", "settings_set",
          "gallery_open", "share_enable", "share_answer", "share_device", "search_query", "update_check"}},
    {13, {"open_main_tab", "activity_list", "autostart_set", "reminders_put", "shortcuts_get", "update_status"}},
    {14, {"convert_images", "clip_transform", "activity_clear", "tools_download", "media_duration", "reminders_list",
          "reminders_done", "open_crash_log", "search_rebuild", "shortcuts_save", "update_install"}},
    {15, {"onboarding_done", "saved_from_clip"}},
    {16, {"clip_stack_start", "reminders_snooze", "keys_desktop_set"}},
    {17, {"onboarding_needed"}},
    {19, {"share_outbox_remove"}},
};

// Compares both ways: each listed name must be found, and the table's names must form the same set
// as the listing. Adding a command therefore means changing kNamesByLength and the count at the
// end as well.
TEST(CommandTable, EveryListedNameIsFoundAndNothingElseIsInTheTable) {
  CommandTable table;
  std::set<std::string_view> listed;
  for (const auto& [len, names] : kNamesByLength) {
    for (std::string_view name : names) {
      // Checks the listing itself, so that a name put into the wrong length group is noticed.
      ASSERT_EQ(name.size(), len) << name;
      const CommandSpec* spec = table.find(name);
      ASSERT_NE(spec, nullptr) << name;
      EXPECT_EQ(spec->name, name);
      listed.insert(name);
    }
  }
  std::set<std::string_view> in_table;
  for (const CommandSpec& spec : table.specs()) in_table.insert(spec.name);
  EXPECT_EQ(in_table, listed);
  // The sets above would hide a row entered twice, since a set keeps one copy; the count would
  // then be 56.
  EXPECT_EQ(table.specs().size(), 55u);
}

// The names of 9 to 19 characters test the comparison within a length bucket, and the shorter and
// longer ones test the range check. "share_outbox_remov" is within the range, but no command has
// 18 characters, so its bucket is empty.
TEST(CommandTable, NearMissesAreNotFound) {
  CommandTable table;
  for (std::string_view name : {
           "Clip_list",             // case of one letter
           "clip_list ",            // trailing blank
           " clip_list",            // leading blank
           "xclip_list",            // a prefix
           "clip_lis",              // 8 characters
           "share_outbox_remov",    // 18 characters
           "share_outbox_remove_",  // 20 characters
           "",
           "clip_lisu",  // same length as clip_list, other bytes
       }) {
    EXPECT_EQ(table.find(name), nullptr) << "'" << name << "'";
  }
}

// An AtOnce body holds up the thread that calls invoke_handler, so a further command of that kind
// has to be added here on purpose.
TEST(CommandTable, OnlyTheTwoDragCommandsRunAtOnce) {
  CommandTable table;
  std::set<std::string_view> at_once;
  for (const CommandSpec& spec : table.specs()) {
    if (spec.runs == Runs::AtOnce) at_once.insert(spec.name);
  }
  EXPECT_EQ(at_once, (std::set<std::string_view>{"gallery_drag", "search_drag"}));
}

TEST(CommandTable, AttachRefusesUnknownNames) {
  CommandTable table;
  // The name has 8 characters, one short of clip_list, and so fails in find before anything is
  // stored.
  EXPECT_THROW(table.attach("clip_lis", [](const Args&, Context&) -> Answer { return Json(nullptr); }),
               std::logic_error);
  // A known command without a body gives null too, and the refused attach must not have changed
  // that.
  EXPECT_EQ(table.body("clip_list"), nullptr);
  table.attach("clip_list", [](const Args&, Context&) -> Answer { return Json(nullptr); });
  EXPECT_NE(table.body("clip_list"), nullptr);
}

// ---- decoding ----

struct DecodeCase {
  std::string_view command;
  std::string_view json;
  // Empty: decoding succeeds and `check` holds. Otherwise: a part of the expected error text.
  std::string_view error_has;
  // May stay empty when success is all that matters, as in the row that calls clip_list with blank
  // arguments.
  std::function<void(const Args&)> check = {};
};

// No record decoder is attached here, so the settings_set and shortcuts_save rows test the outer
// shape alone. The rows with 3.0 and 1e2 show that a whole value isn't enough for an Unsigned: it
// must be written as an integer. 18446744073709551615 is the largest 64-bit unsigned value, which
// a detour through double would not keep. The last two rows want a repeated key and text after the
// object to be refused.
TEST(DecodeArgs, Table) {
  CommandTable table;
  const std::vector<DecodeCase> cases = {
      {"reminders_snooze", R"({"id":1,"minutes":1.5})", "`minutes` for command `reminders_snooze`"},
      {"reminders_snooze", R"({"id":1,"minutes":-5})", "", [](const Args& a) { EXPECT_EQ(a.sint("minutes"), -5); }},
      {"reminders_snooze", R"({"id":1,"minutes":"5"})", "`minutes`"},
      {"clip_copy", R"({"id":-1})", "`id` for command `clip_copy`"},
      {"clip_copy", R"({"id":1.5})", "`id`"},
      {"clip_copy", R"({"id":3.0})", "`id`"},
      {"clip_copy", R"({"id":1e2})", "`id`"},
      {"clip_copy", R"({"id":"3"})", "`id`"},
      {"clip_copy", R"({})", "invalid args `id` for command `clip_copy`: command clip_copy missing required key id"},
      {"clip_copy", R"({"id":null})", "`id`"},
      {"clip_copy", R"({"id":18446744073709551615})", "",
       [](const Args& a) { EXPECT_EQ(a.uint("id"), 18446744073709551615u); }},
      {"clip_copy", R"({"id":7,"unknown":[1,2],"Id":"x"})", "", [](const Args& a) { EXPECT_EQ(a.uint("id"), 7u); }},
      {"share_outbox_remove", R"({"id":null})", "", [](const Args& a) { EXPECT_FALSE(a.opt_text("id")); }},
      {"share_outbox_remove", R"({})", "", [](const Args& a) { EXPECT_FALSE(a.has("id")); }},
      {"share_outbox_remove", R"({"id":"ab12"})", "", [](const Args& a) { EXPECT_EQ(a.opt_text("id"), "ab12"); }},
      {"share_outbox_remove", R"({"id":12})", "`id`"},
      {"search_do", R"({"action":"open"})", "",
       [](const Args& a) {
         // The optional path is missing from the JSON and so must be missing from the arguments,
         // not present as an empty text.
         EXPECT_EQ(a.text("action"), "open");
         EXPECT_FALSE(a.has("path"));
       }},
      {"trim_video", R"({"path":"/v.mp4","start":3,"end":4.25})", "",
       [](const Args& a) {
         // The JSON holds the integer 3, which a Number argument must accept and hand over as a
         // double.
         EXPECT_EQ(a.number("start"), 3.0);
         EXPECT_EQ(a.number("end"), 4.25);
       }},
      {"trim_video", R"({"path":"/v.mp4","start":true,"end":4})", "`start`"},
      {"autostart_set", R"({"on":1})", "`on` for command `autostart_set`"},
      {"autostart_set", R"({"on":"true"})", "`on`"},
      {"autostart_set", R"({"on":false})", "", [](const Args& a) { EXPECT_FALSE(a.flag("on")); }},
      {"saved_note", R"({"name":"n","text":"t"})", "", [](const Args& a) { EXPECT_FALSE(a.opt_uint("id")); }},
      {"saved_note", R"({"id":4,"name":"n","text":"t"})", "", [](const Args& a) { EXPECT_EQ(a.opt_uint("id"), 4u); }},
      {"saved_note", R"({"id":4,"text":"t"})", "`name`"},
      {"share_device", R"({"token":"t","autoAccept":true,"remove":false})", "",
       [](const Args& a) {
         // An optional flag has three states: true, false and not given.
         EXPECT_EQ(a.opt_flag("autoAccept"), true);
         EXPECT_FALSE(a.opt_text("name"));
       }},
      {"share_device", R"({"token":"t","autoAccept":0,"remove":false})", "`autoAccept`"},
      {"clip_stack_start", R"({"ids":[3,1,2]})", "",
       [](const Args& a) { EXPECT_EQ(a.uints("ids"), (std::vector<std::uint64_t>{3, 1, 2})); }},
      {"clip_stack_start", R"({"ids":[3,-1]})", "`ids`"},
      {"clip_stack_start", R"({"ids":3})", "`ids`"},
      {"run_choice", R"({"id":"fmt:png","paths":["/a","/b"]})", "",
       [](const Args& a) { EXPECT_EQ(a.texts("paths"), (std::vector<std::string>{"/a", "/b"})); }},
      {"run_choice", R"({"id":"fmt:png","paths":["/a",1]})", "`paths`"},
      {"settings_set", R"({"settings":{"wheelKey":"alt+q"}})", "",
       [](const Args& a) { EXPECT_EQ(a.record("settings").at("wheelKey"), "alt+q"); }},
      {"settings_set", R"({"settings":[]})", "`settings`"},
      {"shortcuts_save", R"({"list":[]})", "", [](const Args& a) { EXPECT_TRUE(a.record("list").is_array()); }},
      {"shortcuts_save", R"({"list":{}})", "`list`"},
      {"clip_list", "", "", {}},
      {"clip_list", "[1]", "clip_list"},
      {"clip_copy", R"({"id":1,"id":2})", "clip_copy"},
      {"clip_copy", R"({"id":1} x)", "clip_copy"},
  };
  for (const auto& c : cases) {
    // Adds the command and its JSON to a failure message, as the rows share the same assertions.
    SCOPED_TRACE(std::string(c.command) + " " + std::string(c.json));
    const CommandSpec* spec = table.find(c.command);
    ASSERT_NE(spec, nullptr);
    auto args = decode_args(*spec, table, c.json);
    if (c.error_has.empty()) {
      // ASSERT leaves the test at the first row that fails here, because the check below would
      // read arguments that don't exist.
      ASSERT_TRUE(args.has_value()) << args.error();
      if (c.check) c.check(*args);
    } else {
      ASSERT_FALSE(args.has_value());
      // Looks for a part of the text, so most rows pin down the key and leave the rest of the
      // wording free.
      EXPECT_NE(args.error().find(c.error_has), std::string::npos) << args.error();
    }
  }
}

// With a decoder attached for "Custom[]", the decoder's own checks and result take the place of
// the plain array check.
TEST(DecodeArgs, RecordDecoderDecidesOnceAttached) {
  CommandTable table;
  table.attach_record("Custom[]", [](const Json& v) -> std::expected<Json, std::string> {
    if (!v.is_array()) return std::unexpected(std::string("expected a list of shortcuts"));
    Json out = Json::array();
    for (const auto& e : v) {
      if (!e.is_object() || !e.contains("keys")) return std::unexpected(std::string("a shortcut has no keys"));
      // Keeps just the keys, so the stored record differs visibly from the JSON that came in.
      out.push_back(e.at("keys"));
    }
    return out;
  });
  const CommandSpec& spec = *table.find("shortcuts_save");

  auto ok = decode_args(spec, table, R"({"list":[{"keys":"alt+k"}]})");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  // [{"keys":"alt+k"}] went in and ["alt+k"] comes out, which shows that the decoder's result was
  // stored and not its input.
  EXPECT_EQ(ok->record("list"), Json::array({"alt+k"}));  // the decoder's normalised form

  // An array holding an empty object would pass the plain shape check, so this error can come from
  // the decoder alone.
  auto bad = decode_args(spec, table, R"({"list":[{}]})");
  ASSERT_FALSE(bad.has_value());
  // The decoder supplied the words after the colon; decode_args put the key and the command in
  // front.
  EXPECT_EQ(bad.error(), "invalid args `list` for command `shortcuts_save`: a shortcut has no keys");
}

// ---- dispatching ----

Answer wait_for(std::future<Answer>& f) {
  // The time limit turns a call that is never answered into a failed check instead of a hanging
  // test. A future gives its value once, so each one may be passed here a single time after it is
  // ready.
  if (f.wait_for(10s) != std::future_status::ready) return std::unexpected(std::string("<no answer>"));
  return f.get();
}

// The name is as long as clip_list, so the lookup has to compare bytes before it gives up.
TEST(InvokeHandler, UnknownNameIsNotHandledAndNotAnswered) {
  TestApp t;
  CommandTable table;
  bool answered = false;
  shell::Call call{"clip_lisx", "{}", "main", [&](Answer) { answered = true; }};
  EXPECT_FALSE(invoke_handler(table, *t.app, std::move(call)));
  // Could be checked at once, since an unknown name starts no task that might answer later.
  EXPECT_FALSE(answered);
}

// The arguments are valid and the command is known, so the missing body is the one thing left to
// report.
TEST(InvokeHandler, UnbuiltCommandAnswersNotBuilt) {
  TestApp t;
  CommandTable table;
  auto p = make_call("settings_get", "{}");
  ASSERT_TRUE(invoke_handler(table, *t.app, std::move(p.call)));
  auto answer = wait_for(p.answer);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "Not built yet: settings_get");
}

// Covers a body's error, a null result, a list, a pool command and an argument error. The calls
// are all started before the first answer is awaited, so they may overlap.
TEST(InvokeHandler, BodyResultsAndErrorsReachTheCallerUnchanged) {
  TestApp t;
  CommandTable table;
  std::string seen_window;
  table.attach("clip_copy", [](const Args& a, Context&) -> Answer {
    if (a.uint("id") == 9) return std::unexpected(std::string("That clip is gone"));
    return Json(nullptr);
  });
  table.attach("saved_list", [&](const Args&, Context& ctx) -> Answer {
    // Written on the task's thread; the test reads it after the answer to saved_list has arrived.
    seen_window = ctx.window;
    return Json::array({1, "two"});
  });
  table.attach("convert_images", [](const Args& a, Context&) -> Answer {
    // convert_images is a TaskPool command, so this body takes the route through the blocking
    // pool. Its empty options object passes because no decoder for ImageOptions is attached.
    return Json(a.texts("paths").size());
  });

  auto gone = make_call("clip_copy", R"({"id":9})");
  auto null_answer = make_call("clip_copy", R"({"id":1})");
  auto list = make_call("saved_list", "{}", "gallery");
  auto pooled = make_call("convert_images", R"({"paths":["/a","/b"],"options":{}})");
  auto arg_error = make_call("clip_copy", R"({"id":-1})");
  for (auto* p : {&gone, &null_answer, &list, &pooled, &arg_error}) {
    ASSERT_TRUE(invoke_handler(table, *t.app, std::move(p->call)));
  }

  auto a = wait_for(gone.answer);
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error(), "That clip is gone");
  auto b = wait_for(null_answer.answer);
  ASSERT_TRUE(b.has_value()) << b.error();
  // A null result is a success with a JSON null in it, not an error or a missing answer.
  EXPECT_TRUE(b->is_null());
  auto c = wait_for(list.answer);
  ASSERT_TRUE(c.has_value()) << c.error();
  EXPECT_EQ(*c, Json::array({1, "two"}));
  EXPECT_EQ(seen_window, "gallery");
  auto d = wait_for(pooled.answer);
  ASSERT_TRUE(d.has_value()) << d.error();
  EXPECT_EQ(*d, Json(2));
  auto e = wait_for(arg_error.answer);
  ASSERT_FALSE(e.has_value());
  // The body would have accepted other ids, but -1 has to be stopped in decoding, before the body
  // runs.
  EXPECT_NE(e.error().find("`id` for command `clip_copy`"), std::string::npos) << e.error();
}

// Takes one Task command and one AtOnce command, because they reach run_guarded by different
// routes. For search_drag, an escaping exception would come straight out of invoke_handler into
// this test.
TEST(InvokeHandler, ThrowingBodyAnswersAnErrorInsteadOfEscaping) {
  TestApp t;
  CommandTable table;
  table.attach("clip_clear", [](const Args&, Context&) -> Answer { throw std::runtime_error("kaput"); });
  table.attach("search_drag", [](const Args&, Context&) -> Answer { throw std::runtime_error("kaput"); });
  auto task = make_call("clip_clear", "{}");
  auto at_once = make_call("search_drag", R"({"path":"/x"})");
  ASSERT_TRUE(invoke_handler(table, *t.app, std::move(task.call)));
  ASSERT_TRUE(invoke_handler(table, *t.app, std::move(at_once.call)));
  for (auto* f : {&task.answer, &at_once.answer}) {
    auto a = wait_for(*f);
    ASSERT_FALSE(a.has_value());
    // The exception's own text must be part of the answer, whatever wording surrounds it.
    EXPECT_NE(a.error().find("kaput"), std::string::npos) << a.error();
  }
}

// Each way an AtOnce call can end has to be answered before invoke_handler returns, not just the
// successful one.
TEST(InvokeHandler, AtOnceCommandsAnswerBeforeReturning) {
  TestApp t;
  CommandTable table;
  std::thread::id body_thread;
  table.attach("gallery_drag", [&](const Args& a, Context&) -> Answer {
    body_thread = std::this_thread::get_id();
    if (a.text("source") != "clip") return std::unexpected(std::string("That item is gone"));
    return Json(nullptr);
  });
  struct Case {
    std::string command, json;
    bool ok;
  };
  // In order: the body succeeds, the body returns an error, decoding refuses the negative id, and
  // search_drag has no body in this table.
  for (const Case& c : std::vector<Case>{{"gallery_drag", R"({"source":"clip","id":3})", true},
                                         {"gallery_drag", R"({"source":"saved","id":3})", false},
                                         {"gallery_drag", R"({"source":"clip","id":-3})", false},
                                         {"search_drag", R"({"path":"/x"})", false}}) {
    SCOPED_TRACE(c.json);
    auto p = make_call(c.command, c.json);
    ASSERT_TRUE(invoke_handler(table, *t.app, std::move(p.call)));
    // A wait of zero doesn't give a late answer time to arrive, so it must already be there.
    ASSERT_EQ(p.answer.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(p.answer.get().has_value(), c.ok);
  }
  // The body last ran in the second case and noted its thread, which must be the one that made the
  // call.
  EXPECT_EQ(body_thread, std::this_thread::get_id());
}

// The body blocks until the test releases it. Were it run on the calling thread, invoke_handler
// would never return, because the release comes after it.
TEST(InvokeHandler, TaskCommandsReturnBeforeTheBodyRuns) {
  TestApp t;
  CommandTable table;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // A shared_future is captured because std::function needs a copyable callable, which a plain
  // future would prevent.
  table.attach("wheel_click", [released](const Args&, Context&) -> Answer {
    released.wait();
    return Json("clicked");
  });
  auto p = make_call("wheel_click", "{}");
  ASSERT_TRUE(invoke_handler(table, *t.app, std::move(p.call)));
  // The body can't finish before the release, so an answer within these 50 ms would mean that
  // something other than the body had answered.
  EXPECT_EQ(p.answer.wait_for(50ms), std::future_status::timeout);
  release.set_value();
  auto a = wait_for(p.answer);
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(*a, Json("clicked"));
}

}  // namespace
}  // namespace ostl::common
