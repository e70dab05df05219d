// Argument decoding and the dispatcher.
#include "common/commands.hpp"

#include <exception>
#include <memory>
#include <source_location>
#include <stdexcept>

#include <fmt/format.h>

#include "common/unexpected_failure.hpp"
#include "core/json.hpp"
#include "core/log.hpp"

namespace ostl::common {

// ---- Args ----

namespace {

// Fetches one decoded argument as exactly the type V. Both errors mean that a body and its row in
// the table disagree, such as a body calling number() for an Unsigned argument, since nothing is
// converted here. When that happens in a dispatched body, run_guarded turns the exception into an
// error answer.
template <class V>
const V& value_of(const std::map<std::string, Args::Value, std::less<>>& values, std::string_view key) {
  auto it = values.find(key);
  if (it == values.end()) throw std::logic_error(fmt::format("argument `{}` was not decoded", key));
  const V* v = std::get_if<V>(&it->second);
  if (!v) throw std::logic_error(fmt::format("argument `{}` has another type", key));
  return *v;
}

}  // namespace

bool Args::flag(std::string_view key) const { return value_of<bool>(values_, key); }
const std::string& Args::text(std::string_view key) const { return value_of<std::string>(values_, key); }
const std::vector<std::string>& Args::texts(std::string_view key) const {
  return value_of<std::vector<std::string>>(values_, key);
}
std::uint64_t Args::uint(std::string_view key) const { return value_of<std::uint64_t>(values_, key); }
std::int64_t Args::sint(std::string_view key) const { return value_of<std::int64_t>(values_, key); }
double Args::number(std::string_view key) const { return value_of<double>(values_, key); }
const std::vector<std::uint64_t>& Args::uints(std::string_view key) const {
  return value_of<std::vector<std::uint64_t>>(values_, key);
}
const Json& Args::record(std::string_view key) const { return value_of<Json>(values_, key); }
// decode_args stores nothing for an optional argument that is missing or null, so a plain key
// lookup covers both.
bool Args::has(std::string_view key) const { return values_.find(key) != values_.end(); }

// The three opt_ getters forgive absence alone: a key that is present with another type still
// throws in value_of.
std::optional<std::uint64_t> Args::opt_uint(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return uint(key);
}
std::optional<std::string> Args::opt_text(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return text(key);
}
std::optional<bool> Args::opt_flag(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return flag(key);
}

void Args::set(std::string_view key, Value v) { values_.insert_or_assign(std::string(key), std::move(v)); }

// ---- decoding ----

namespace {

using Decoded = std::expected<Args::Value, std::string>;

// Gives, for example, "invalid args `id` for command `clip_copy`: expected an unsigned integer".
std::string arg_error(std::string_view command, std::string_view key, std::string_view what) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, what);
}

// Turns one JSON value into the variant member for its declared type, without coercion: the text
// "true" is no Bool and the number 1 isn't either. Errors say just what was expected; decode_args
// adds the key and the command.
Decoded decode_value(const ArgSpec& arg, const CommandTable& table, const Json& v) {
  auto fail = [](std::string what) { return Decoded(std::unexpected(std::move(what))); };
  switch (arg.type) {
    case ArgType::Bool:
      if (!v.is_boolean()) return fail("expected a boolean");
      return Args::Value(v.get<bool>());
    case ArgType::Text:
      if (!v.is_string()) return fail("expected a string");
      return Args::Value(v.get<std::string>());
    case ArgType::Texts: {
      if (!v.is_array()) return fail("expected a list of strings");
      std::vector<std::string> out;
      out.reserve(v.size());
      for (const auto& e : v) {
        // One wrong element refuses the whole list, so a body doesn't get a shortened one.
        if (!e.is_string()) return fail("expected a list of strings");
        out.push_back(e.get<std::string>());
      }
      return Args::Value(std::move(out));
    }
    case ArgType::Unsigned: {
      // The core helper decides what counts as an integer. The table test expects -1, 1.5, 3.0 and
      // 1e2 to be refused for an Unsigned argument.
      auto n = core::as_unsigned(v);
      if (!n) return fail("expected an unsigned integer");
      return Args::Value(*n);
    }
    case ArgType::Signed: {
      auto n = core::as_signed(v);
      if (!n) return fail("expected a signed integer");
      return Args::Value(*n);
    }
    case ArgType::Number: {
      auto n = core::as_number(v);
      if (!n) return fail("expected a number");
      return Args::Value(*n);
    }
    case ArgType::Unsigneds: {
      if (!v.is_array()) return fail("expected a list of unsigned integers");
      std::vector<std::uint64_t> out;
      out.reserve(v.size());
      for (const auto& e : v) {
        auto n = core::as_unsigned(e);
        if (!n) return fail("expected a list of unsigned integers");
        out.push_back(*n);
      }
      return Args::Value(std::move(out));
    }
    case ArgType::Record: {
      // An attached decoder has the full say: its result is stored in place of the JSON that was
      // sent, and its error text is passed on.
      if (const RecordDecoder* decoder = table.record_decoder(arg.record)) {
        auto r = (*decoder)(v);
        if (!r) return fail(std::move(r.error()));
        return Args::Value(std::move(*r));
      }
      // Without the owner's decoder only the outer shape can be checked.
      const bool list = arg.record.ends_with("[]");
      // "WheelLook[]" asks for an array and "Settings" for an object. The message drops the two
      // brackets, giving "expected a list of WheelLook".
      if (list ? !v.is_array() : !v.is_object()) {
        return fail(fmt::format("expected {} {}", list ? "a list of" : "a", list ? arg.record.substr(0, arg.record.size() - 2) : arg.record));
      }
      return Args::Value(Json(v));
    }
  }
  // Reached just when arg.type holds a value outside the enumerators; the cases above all return.
  return fail("unknown argument type");
}

}  // namespace

// Walks the command's declared arguments and stops at the first error, so the order in the table
// decides which of two bad arguments is reported. Keys that the command doesn't declare are
// ignored.
std::expected<Args, std::string> decode_args(const CommandSpec& spec, const CommandTable& table,
                                             std::string_view args_json) {
  Json object = Json::object();
  // Blank text counts as an empty object, so a command without required arguments can be called
  // with no JSON.
  if (args_json.find_first_not_of(" \t\r\n") != std::string_view::npos) {
    auto parsed = core::parse_strict(args_json);
    if (!parsed) return std::unexpected(fmt::format("invalid args for command `{}`: {}", spec.name, parsed.error()));
    object = std::move(*parsed);
  }
  if (!object.is_object()) {
    return std::unexpected(fmt::format("invalid args for command `{}`: expected a JSON object", spec.name));
  }
  Args args;
  for (const ArgSpec& arg : spec.args) {
    auto it = object.find(arg.key);
    const bool absent = it == object.end() || it->is_null();
    if (absent) {
      if (arg.optional) continue;
      // A required key that is there but null goes on to decode_value and is reported as a wrong
      // type instead of a missing key.
      if (it == object.end())
        return std::unexpected(
            arg_error(spec.name, arg.key, fmt::format("command {} missing required key {}", spec.name, arg.key)));
    }
    // The iterator points at a real member here, because a missing key has either continued the
    // loop or returned.
    auto v = decode_value(arg, table, *it);
    if (!v) return std::unexpected(arg_error(spec.name, arg.key, v.error()));
    args.set(arg.key, std::move(*v));
  }
  return args;
}

// ---- dispatch ----

namespace {

// Keeps a throwing body from taking down the thread it runs on: the exception is recorded, then
// becomes the command's error answer. Errors that the body returns itself pass through untouched
// and unrecorded.
Answer run_guarded(const CommandSpec& spec, const Body& body, const Args& args, Context& ctx) {
  try {
    return body(args, ctx);
  } catch (const std::exception& e) {
    core::record_panic(std::source_location::current(), fmt::format("command {}: {}", spec.name, e.what()));
    return std::unexpected(failed_unexpectedly_text(fmt::format("Command {}", spec.name), e.what()));
  } catch (...) {
    core::record_panic(std::source_location::current(), fmt::format("command {}: unknown exception", spec.name));
    return std::unexpected(failed_unexpectedly_text(fmt::format("Command {}", spec.name), std::nullopt));
  }
}

// The context borrows the window label from the call, so the call has to live until the body
// returns.
Answer run_body(const CommandSpec& spec, const Body& body, const Args& args, shell::App& app,
               const shell::Call& call) {
  Context ctx{app, call.window};
  return run_guarded(spec, body, args, ctx);
}

void respond(shell::Call& call, Answer answer) {
  // A call may come without a responder, in which case its answer is dropped.
  if (!call.respond) return;
  try {
    // An exception from the responder is recorded and goes no further, since there is nobody left
    // to answer.
    call.respond(std::move(answer));
  } catch (const std::exception& e) {
    core::record_panic(std::source_location::current(), fmt::format("responding to {}: {}", call.command, e.what()));
  } catch (...) {
    core::record_panic(std::source_location::current(), "responding to " + call.command);
  }
}

// The task's part of a call: decoding, then the body here or, for a pool command, on the blocking
// pool, whose completion answers; no task worker waits for the pool.
void run_task(const CommandSpec& spec, const CommandTable& table, shell::App& app,
              const std::shared_ptr<shell::Call>& call) {
  auto args = decode_args(spec, table, call->args_json);
  if (!args) return respond(*call, std::unexpected(std::move(args.error())));
  // Arguments are decoded before this lookup, so bad arguments to an unbuilt command give the
  // argument error, not "Not built yet".
  const Body* body = table.body(spec.name);
  if (!body) return respond(*call, std::unexpected(not_built_text(spec.name)));
  // Task and TaskThread commands both run their body right here on the task; just TaskPool goes on
  // to the blocking pool.
  if (spec.runs != Runs::TaskPool) return respond(*call, run_body(spec, *body, *args, app, *call));
  // This function returns before the pool job runs, so the job shares ownership of the arguments
  // and the call. The spec, the body and the App are merely referenced and must outlive it.
  auto decoded = std::make_shared<Args>(std::move(*args));
  app.runtime().spawn_blocking([&spec, body, &app, call, decoded] {
    respond(*call, run_body(spec, *body, *decoded, app, *call));
  });
}

}  // namespace

// False leaves the call unanswered and not moved from. True means that the name matched, even if
// the answer is an error.
bool invoke_handler(const CommandTable& table, shell::App& app, shell::Call&& call) {
  const CommandSpec* spec = table.find(call.command);
  if (!spec) return false;
  // An AtOnce command is decoded, run and answered on the calling thread before this function
  // returns.
  if (spec->runs == Runs::AtOnce) {
    auto args = decode_args(*spec, table, call.args_json);
    const Body* body = table.body(spec->name);
    if (!args) {
      respond(call, std::unexpected(std::move(args.error())));
    } else if (!body) {
      respond(call, std::unexpected(not_built_text(spec->name)));
    } else {
      respond(call, run_body(*spec, *body, *args, app, call));
    }
    return true;
  }
  // Shared ownership lets the task outlive this function, and keeps the call at hand for an answer
  // if spawning throws.
  auto owned = std::make_shared<shell::Call>(std::move(call));
  try {
    // The task holds the table and the App by reference and the spec as a pointer into the table,
    // so both must live until it has finished.
    app.runtime().spawn([spec, &table, &app, owned] {
      try {
        run_task(*spec, table, app, owned);
      } catch (const std::exception& e) {
        // Only the blocking pool's hand-off can land here (a pool that can't start a thread).
        respond(*owned,
                std::unexpected(failed_unexpectedly_text(fmt::format("Command {}", spec->name), e.what())));
      }
    });
  } catch (const std::exception& e) {
    // The task never started, so the error is answered from here and the caller isn't left
    // waiting.
    respond(*owned, std::unexpected(fmt::format("Command {} could not start: {}", spec->name, e.what())));
  }
  return true;
}

}  // namespace ostl::common
