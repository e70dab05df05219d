#pragma once
// The video and audio commands and the runner's media hooks.
namespace ostl::common {
class CommandTable;
}
namespace ostl::runner {
struct Engines;
}

namespace ostl::media {

// Attaches media_duration, tools_download and trim_video.
void register_commands(common::CommandTable& table);
// Registers run_media_batch and the open_trim run service among the runner's engines.
void register_runner_hooks(runner::Engines& engines);

}  // namespace ostl::media
