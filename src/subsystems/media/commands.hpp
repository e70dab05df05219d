#pragma once
// The video and audio commands and the runner's media hooks.
namespace ostl::common {
class CommandTable;
}

namespace ostl::media {

// Attaches media_duration, tools_download and trim_video, and registers run_media_batch and the
// open_trim run service with the runner.
void register_commands(common::CommandTable& table);

}  // namespace ostl::media
