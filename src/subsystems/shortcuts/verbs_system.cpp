// The system verbs: sys (locking, colour mode, sleep, staying awake, restart, sign-out, shut-down,
// the trash, the screens), say and bright.
#include <fmt/format.h>

#include <chrono>
#include <memory>

#include "common/app_thread.hpp"
#include "platform/words.hpp"
#include "core/clock.hpp"
#include "platform/services.hpp"
#include "shell/app.hpp"
#include "shortcuts/verbs.hpp"
#include "shortcuts/verbs_desktop.hpp"

namespace ostl::shortcuts {
namespace {

using namespace std::chrono_literals;

// Carries out system actions by looking up a platform service in the App and turning its result
// into an answer: nothing for silent success, a text to show, or an error. Services can be null,
// and the branches deal with that themselves. Restart, sign-out and shut-down share one path that
// asks first. Staying awake outlasts the call: a switch kept in the App's states is shared by the
// verb and a background thread that owns the hold on the system.
constexpr auto kKeepAwakeLook = 20s;
constexpr auto kSayLimit = 120s;
constexpr const char* kBrightnessError =
    "This screen's brightness can't be changed by Ostrolune (only laptop screens can).";

// The keep-awake switch of this program. Each time it is switched on, the generation goes up and
// a thread holds the system awake while the switch stays on and no later thread has taken over.
struct KeepAwakeSwitch {
  bool on = false;
  // Goes up at each switch-on, so a thread can tell its own turn from a later one. If the user
  // switches off and on again between two looks, the old thread finds the switch on but the number
  // changed, and ends.
  std::uint64_t generation = 0;
};

// Both the verb and the thread come through here, so manage runs many times for one App. The
// toggle relies on a later call leaving the existing switch as it is.
shell::Guarded<KeepAwakeSwitch>& keep_awake_switch(shell::App& app) {
  app.states().manage<KeepAwakeSwitch>();
  return app.states().get<KeepAwakeSwitch>();
}

// Owns the hold for as long as its turn lasts. It looks at the switch every 20 seconds, so the
// system may stay held for up to that long after switching off; a false result from wait ends it
// sooner.
void keep_awake_thread(shell::App& app, std::uint64_t generation, std::unique_ptr<platform::KeepAwake> hold,
                       const common::StopWait& wait) {
  auto& state = keep_awake_switch(app);
  // Both fields are read under one lock, so the thread can't pair the flag of one turn with the
  // number of another.
  auto still_mine = [&] { return state.with([&](KeepAwakeSwitch& s) { return s.on && s.generation == generation; }); };
  while (still_mine()) {
    if (!wait(kKeepAwakeLook)) break;
  }
  // The hold ends here, and with it the inhibition.
  hold.reset();
}

ActionAnswer keep_awake(shell::App& app) {
  auto& state = keep_awake_switch(app);
  // Flipping the switch and reading the number happen under one lock, so two presses at the same
  // moment can't both think they switched it on.
  const auto [was_on, generation] = state.with([](KeepAwakeSwitch& s) {
    const bool before = s.on;
    s.on = !s.on;
    if (s.on) ++s.generation;
    return std::pair{before, s.generation};
  });
  // Nothing is released here: the running thread sees the switch off at its next look and drops
  // the hold itself.
  if (was_on) return std::string("Your PC can sleep again as usual.");
  // The hold is taken before anything is said, so the answer tells whether it holds.
  auto* system = app.platform().system.get();
  auto hold = system ? system->keep_awake()
                     : std::expected<std::unique_ptr<platform::KeepAwake>, std::string>(
                           std::unexpected(std::string("The login manager can't be reached")));
  if (!hold) {
    state.with([&](KeepAwakeSwitch& s) {
      // Undoes the switch-on only if it is still this call's turn. If other presses have meanwhile
      // started a newer turn, its number differs and its switch stays on.
      if (s.generation == generation) s.on = false;
    });
    return std::unexpected(fmt::format("Your PC can't be kept awake: {}", hold.error()));
  }
  // A unique_ptr captured directly would make the lambda move-only; the shared wrapper keeps it
  // copyable. The thread moves the hold out, so the body can run just once.
  auto held = std::make_shared<std::unique_ptr<platform::KeepAwake>>(std::move(*hold));
  common::start_app_thread(app, "keep awake", [&app, gen = generation, held](const common::StopWait& wait) {
    keep_awake_thread(app, gen, std::move(*held), wait);
  });
  return std::string("Your PC will stay awake, screen on, until you press this shortcut again.");
}

ActionAnswer switch_colour_mode(shell::App& app) {
  auto* theme = app.platform().theme.get();
  if (!theme) return std::unexpected(std::string("Couldn't change the colour mode: there is no colour-scheme setting"));
  // Unknown counts as light, so the first switch goes to dark.
  const bool light_now = theme->system_uses_light_theme().value_or(true);
  auto done = theme->set_light_theme(!light_now);
  if (!done) return std::unexpected(fmt::format("Couldn't change the colour mode: {}", done.error()));
  // Names the mode just switched to, the opposite of the one read: light before means dark now.
  return std::string(light_now ? "Dark mode on." : "Light mode on.");
}

// A missing trash service and a trash with nothing in it give the same answer. Declining the
// question ends silently, as it is a choice and not a failure.
ActionAnswer empty_trash(shell::App& app) {
  const std::string_view trash = platform::platform_word(platform::Word::Trash);
  auto* bin = app.platform().trash.get();
  if (!bin) return std::unexpected(fmt::format("The {} is already empty.", trash));
  // The system asks nothing here, so the program asks before anything is deleted for good.
  auto* dialogs = app.platform().dialogs.get();
  if (dialogs && !dialogs->confirm_action("Ostrolune", fmt::format("Delete everything in the {} for good?", trash),
                                          fmt::format("Empty {}", trash)))
    return std::nullopt;
  auto emptied = bin->empty();
  if (!emptied) return std::unexpected(emptied.error());
  // The call succeeded but reports false, meaning there was nothing to delete.
  if (!*emptied) return std::unexpected(fmt::format("The {} is already empty.", trash));
  return fmt::format("{} emptied.", trash);
}

struct Confirmed {
  std::string question, label;
  // A pointer to the System method to run, so the three session-ending actions share the same
  // question and error handling.
  std::expected<void, std::string> (platform::System::*act)();
};

// Without a dialog service the question can't be asked, and that counts as a refusal: the action
// doesn't run and nothing is reported. The system service is looked up after the answer, so its
// absence shows up once the user has agreed.
ActionAnswer confirmed_action(shell::App& app, const Confirmed& c) {
  auto* dialogs = app.platform().dialogs.get();
  if (!dialogs || !dialogs->confirm_action("Ostrolune", c.question, c.label)) return std::nullopt;
  auto* system = app.platform().system.get();
  if (!system) return std::unexpected(std::string("The login manager can't be reached"));
  auto done = (system->*c.act)();
  if (!done) return std::unexpected(done.error());
  return std::nullopt;
}

}  // namespace

// Picks the action by exact name. The system service is fetched once up front and may be null,
// which the branches that use it check; the colour mode and the trash work without it.
ActionAnswer verb_sys(VerbContext& ctx) {
  shell::App& app = ctx.app;
  const std::string_view arg = ctx.argument;
  auto* system = app.platform().system.get();
  const std::string system_name(platform::platform_word(platform::Word::System));
  if (arg == "lock") {
    if (!system) return std::unexpected(std::string("The login manager can't be reached"));
    auto locked = system->lock_session();
    if (!locked) return std::unexpected(fmt::format("The screen didn't lock: {}", locked.error()));
    return std::nullopt;
  }
  if (arg == "dark") return switch_colour_mode(app);
  if (arg == "sleep") {
    app.clock().sleep_for(500ms);
    // A missing service and a refused suspend give the same message, and the service's own error
    // text is dropped. The half-second pause comes first either way.
    if (!system || !system->suspend()) return std::unexpected(fmt::format("{} wouldn't go to sleep.", system_name));
    return std::nullopt;
  }
  if (arg == "awake") return keep_awake(app);
  if (arg == "restart") return confirmed_action(app, {"Restart your PC now?", "Restart", &platform::System::restart});
  if (arg == "signout")
    return confirmed_action(app, {fmt::format("Sign out of {} now?", system_name), "Sign out", &platform::System::sign_out});
  if (arg == "shutdown")
    return confirmed_action(app, {"Shut down your PC now?", "Shut down", &platform::System::shut_down});
  if (arg == "empty-bin") return empty_trash(app);
  if (arg == "screen-off") {
    app.clock().sleep_for(600ms);
    // The result is thrown away, so this action succeeds silently even when the screens stay on or
    // there is no service.
    if (system) (void)system->screens_off();
    return std::nullopt;
  }
  return std::unexpected(fmt::format("Unknown action: sys:{}", arg));
}

// Placeholders such as {time} are filled in before speaking, so the sound service gets the
// finished text, along with a limit of 120 seconds.
ActionAnswer verb_say(VerbContext& ctx) {
  const std::string text = ctx.fill(ctx.argument, FillIns::All);
  auto* sound = ctx.app.platform().sound.get();
  if (!sound) return std::unexpected(std::string("not found"));
  auto done = sound->speak(text, kSayLimit);
  if (!done) return std::unexpected(done.error());
  return std::nullopt;
}

// Reads the number as the volume verb does but doesn't round it: 13 stays 13, and 250 becomes 100.
// Capping before the cast keeps the value within unsigned. A missing service and a failed change
// give the same message.
ActionAnswer verb_bright(VerbContext& ctx) {
  auto percent = read_unsigned(trim_trailing_percent(ctx.argument), 0xFFFFFFFF);
  if (!percent) return std::unexpected(std::string("Say how bright, like 70%."));
  auto* system = ctx.app.platform().system.get();
  if (!system || !system->set_brightness(static_cast<unsigned>(std::min<std::uint64_t>(*percent, 100))))
    return std::unexpected(std::string(kBrightnessError));
  return std::nullopt;
}

}  // namespace ostl::shortcuts
