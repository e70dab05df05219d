/*
 * Connects the picture code to its two callers: the app's command table and the action runner.
 * Conversions from both sides end in convert_pictures_parallel and draw on one pixel budget per
 * App, so a command and a runner action running together share the same limit. Exceptions from a
 * batch are turned into error values here. Combining pictures and making a text file go straight
 * to their own functions, without the budget.
 */
#include "images/commands.hpp"

#include "common/commands.hpp"
#include "core/paths.hpp"
#include "images/images.hpp"
#include "images/pixel_budget.hpp"
#include "runner/runner.hpp"
#include "runner/tool_tree.hpp"

namespace ostl::images {

namespace {

// The budget lives in the App's states; it guards itself, so the state's lock only hands it out.
struct PixelBudgetState {
  std::shared_ptr<PixelBudget> budget = std::make_shared<PixelBudget>();
};

}  // namespace

// Returns a shared pointer rather than a reference, so the budget can be used after the state's
// lock is released.
std::shared_ptr<PixelBudget> pixel_budget(shell::App& app) {
  return app.states().ensure<PixelBudgetState>().with([](PixelBudgetState& s) { return s.budget; });
}

void register_runner_hooks(runner::Engines& engines, std::shared_ptr<PixelBudget> budget) {
  engines.picture_actions = [budget](std::string_view id) -> std::optional<runner::PictureAction> {
    // An id the tool tree doesn't know still gets a node holding just the id, so
    // picture_action_options makes the decision in both cases.
    runner::ToolNode node{id, {}, {}, {}};
    if (auto found = runner::find_tool(id)) node = *found->node;
    auto made = picture_action_options(node);
    // An empty result tells the runner that this id is not a picture action.
    if (!made) return std::nullopt;
    runner::PictureAction action;
    action.prefix = made->second;
    // The action is called after this function has returned, so it owns the options and a share of
    // the budget.
    action.convert = [options = std::move(made->first), budget](std::span<const fs::path> paths) {
      std::vector<std::string> texts;
      for (const fs::path& p : paths) texts.push_back(core::path_to_utf8(p));
      std::vector<runner::PictureOutcome> outcomes;
      try {
        // Results come back in the order of `paths`, so outcome i belongs to path i. A picture
        // that failed is an outcome with its error set, not an exception.
        for (ConvertResult& r : convert_pictures_parallel(texts, options, *budget)) {
          runner::PictureOutcome o;
          if (r.output) o.output = core::path_from_utf8(*r.output);
          o.error = std::move(r.error);
          o.left_out = r.left_out;
          outcomes.push_back(std::move(o));
        }
      } catch (const std::exception& e) {
        // The batch ended abnormally: no picture counts as made.
        outcomes.assign(paths.size(), runner::PictureOutcome{std::nullopt, std::string(e.what())});
      }
      // There is one outcome per path even after an exception, since the handler discards any
      // partial list and fills a new one.
      return outcomes;
    };
    return action;
  };
  engines.add_family("combine_pictures", [](const runner::FamilyCall& call) -> runner::Outcome {
    std::string_view layout = call.id;
    // "join:side" becomes "side"; an id without the prefix is passed on as it is. Words other than
    // "side" and "stack" give the grid.
    if (layout.starts_with("join:")) layout.remove_prefix(5);
    return combine_pictures(call.paths, layout);
  });
  engines.add_family("pictures_to_text_file", [](const runner::FamilyCall& call) -> runner::Outcome {
    return pictures_to_text_file(call.paths);
  });
}

void register_commands(common::CommandTable& table) {
  // Parsing here serves as validation: the parsed options are dropped and the JSON is returned
  // unchanged, so the command body parses it again.
  table.attach_record("ImageOptions", [](const common::Json& value) -> std::expected<common::Json, std::string> {
    auto parsed = image_options_from_json(value);
    if (!parsed) return std::unexpected(parsed.error());
    return value;
  });
  // The table runs this on the blocking pool; the workers are scoped to the call.
  table.attach("convert_images", [](const common::Args& args, common::Context& ctx) -> common::Answer {
    auto options = image_options_from_json(args.record("options"));
    if (!options) return std::unexpected(options.error());
    shell::App& app = ctx.app;
    // The converter takes the budget by reference; this local share keeps it alive for the whole
    // call.
    const std::shared_ptr<PixelBudget> budget = pixel_budget(app);
    try {
      // The callback runs on the worker threads, so two calls can overlap and a larger count may
      // arrive before a smaller one.
      auto results = convert_pictures_parallel(args.texts("paths"), *options, *budget, [&app](std::size_t done, std::size_t total) {
        try {
          app.emit_all("convert-progress", common::Json::array({done, total}));
        } catch (...) {
          // Progress is best effort.
        }
      });
      // Pictures that failed are listed here with their own errors; the command itself fails only
      // for bad options or a stopped batch.
      return convert_results_json(results);
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
  });
}

}  // namespace ostl::images
