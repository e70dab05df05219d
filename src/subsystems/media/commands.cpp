#include "media/commands.hpp"

#include <cmath>

#include "common/commands.hpp"
#include "media/media.hpp"

namespace ostl::media {

void register_commands(common::CommandTable& table) {
  // The table runs these three on the blocking pool, so the FFmpeg work here holds no worker.
  table.attach("media_duration", [](const common::Args& args, common::Context& ctx) -> common::Answer {
    // Once the argument is read, every failure is an unknown length, never an error.
    std::optional<double> seconds;
    try {
      seconds = ffmpeg_probe_duration(video_tools_dir(ctx.app), args.text("path"));
    } catch (...) {
      seconds.reset();
    }
    if (!seconds || !std::isfinite(*seconds)) return common::Json(nullptr);
    return common::Json(*seconds);
  });
  table.attach("tools_download", [](const common::Args&, common::Context& ctx) -> common::Answer {
    auto program = ensure_video_tools(video_tools_dir(ctx.app), Progress());
    if (!program) return std::unexpected(std::move(program.error()));
    return common::Json(nullptr);
  });
  table.attach("trim_video", [](const common::Args& args, common::Context& ctx) -> common::Answer {
    auto result = trim_video(ctx.app, args.text("path"), args.number("start"), args.number("end"));
    if (!result) return std::unexpected(std::move(result.error()));
    return runner::run_result_json(*result);
  });
}

void register_runner_hooks(runner::Engines& engines) {
  engines.add_family("run_media_batch", [](const runner::FamilyCall& call) {
    return run_media_batch(call.id, call.paths, call.tools_dir, call.app);
  });
  runner::RunServices services;
  services.open_trim = [](shell::App& app, std::span<const fs::path> paths) { open_trim(app, paths); };
  engines.add_services(std::move(services));
}

}  // namespace ostl::media
