#pragma once

namespace ostl::common {
class CommandTable;
}
namespace ostl::runner {
struct Engines;
}

namespace ostl::images {

// Attaches convert_images and the ImageOptions record decoder.
void register_commands(common::CommandTable& table);
// Registers the picture engine among the action runner's engines (picture actions,
// combine_pictures, pictures_to_text_file).
void register_runner_hooks(runner::Engines& engines);

}  // namespace ostl::images
