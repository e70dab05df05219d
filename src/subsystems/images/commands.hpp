#pragma once

namespace ostl::common {
class CommandTable;
}

namespace ostl::images {

// Attaches convert_images and the ImageOptions record decoder, and registers the picture
// engine with the action runner (picture actions, combine_pictures, pictures_to_text_file).
void register_commands(common::CommandTable& table);
// The runner registrations alone (also used by tests).
void register_runner_hooks();

}  // namespace ostl::images
