#pragma once
#include <memory>

namespace ostl::common {
class CommandTable;
}
namespace ostl::runner {
struct Engines;
}
namespace ostl::shell {
class App;
}

namespace ostl::images {

class PixelBudget;

// Attaches convert_images and the ImageOptions record decoder.
void register_commands(common::CommandTable& table);
// Registers the picture engine among the action runner's engines (picture actions,
// combine_pictures, pictures_to_text_file); the picture actions' conversions count against
// `budget`.
void register_runner_hooks(runner::Engines& engines, std::shared_ptr<PixelBudget> budget);
// The App's pixel budget, made on first use: every conversion of the App counts against it.
std::shared_ptr<PixelBudget> pixel_budget(shell::App& app);

}  // namespace ostl::images
