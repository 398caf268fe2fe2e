/*
 * Carries a command call and its one answer. An Invoke owns the arguments, which handlers read
 * through arg_string and arg_channel, and a Responder, which passes the first resolve or reject to
 * its sink and ignores later ones. A Responder destroyed unanswered rejects the call itself, so
 * the page is not left waiting. Arguments are wiped when their Invoke is destroyed or assigned
 * over.
 */
#include "orvex/shell/app.hpp"
#include "shell/core/bridge.hpp"

namespace orvex::shell {

std::string command_not_found(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

std::string argument_error(std::string_view command, std::string_view key,
                           std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(reason);
}

platform::Result<void> Channel::send(const nlohmann::json& message) const {
    // A missing deliver_ and one that returns false give the same failure.
    if (!deliver_ || !deliver_(id_, message))
        return platform::fail(platform::ErrorKind::Unavailable,
                              "the page of channel " + std::to_string(id_) + " has gone");
    return {};
}

// Held by pointer, so a moved-from Responder has no state and neither answers nor rejects in its
// destructor.
struct Responder::State {
    std::string command;
    Sink sink;
    bool answered = false;
};

Responder::Responder(std::string command, Sink sink)
    : state_(std::make_unique<State>(State{std::move(command), std::move(sink), false})) {}
Responder::Responder(Responder&&) noexcept = default;
Responder& Responder::operator=(Responder&& other) noexcept {
    if (this != &other) {
        Responder dropped(std::move(*this));  // answers the call this one held, if it must
        // `dropped` lives to the end of this block, so the old call's rejection goes out after the
        // new state is in place. Assigning state_ alone would free the old one without an answer.
        state_ = std::move(other.state_);
    }
    return *this;
}

// The sink may run from here, so it must not throw: an exception leaving a destructor ends the
// program.
Responder::~Responder() {
    if (state_ && !state_->answered)
        reject("Command " + state_->command + " ended without an answer");
}

void Responder::resolve(nlohmann::json value) {
    if (!state_ || state_->answered) return;
    // Set before the sink runs, so a sink that comes back to this responder cannot answer twice.
    // Without a sink the answer is dropped but still counts.
    state_->answered = true;
    if (state_->sink) state_->sink(Reply{true, std::move(value)});
}

void Responder::reject(nlohmann::json value) {
    if (!state_ || state_->answered) return;
    state_->answered = true;
    if (state_->sink) state_->sink(Reply{false, std::move(value)});
}

void Responder::resolve_json_text(std::string_view json_text) {
    auto value = nlohmann::json::parse(json_text, nullptr, false);
    // With exceptions off, bad text gives a discarded value, and the call is rejected instead of
    // resolved.
    if (value.is_discarded()) {
        reject("the answer of command " + (state_ ? state_->command : std::string()) +
               " is not JSON");
        return;
    }
    resolve(std::move(value));
}

// A responder without state counts as answered, since nothing can be sent through it.
bool Responder::answered() const { return !state_ || state_->answered; }

Invoke::Invoke(std::string command, nlohmann::json args, AppHandle app, Responder responder,
               ChannelOpener open_channel)
    : command_(std::move(command)),
      args_(std::move(args)),
      app_(std::move(app)),
      responder_(std::move(responder)),
      open_channel_(std::move(open_channel)) {}

Invoke::~Invoke() { detail::wipe_json(args_); }

Invoke& Invoke::operator=(Invoke&& other) noexcept {
    if (this != &other) {
        // The move below would free the old texts without overwriting them.
        detail::wipe_json(args_);
        command_ = std::move(other.command_);
        args_ = std::move(other.args_);
        app_ = std::move(other.app_);
        // This rejects the call held before if it was still unanswered.
        responder_ = std::move(other.responder_);
        open_channel_ = std::move(other.open_channel_);
    }
    return *this;
}

platform::Result<std::string> Invoke::arg_string(std::string_view key) const {
    if (!args_.is_object())
        return platform::fail(platform::ErrorKind::InvalidInput,
                              argument_error(command_, key, "expected a JSON object of arguments"));
    const auto found = args_.find(key);
    if (found == args_.end())
        return platform::fail(
            platform::ErrorKind::InvalidInput,
            argument_error(command_, key, "missing required key " + std::string(key)));
    // A key whose value is null was found, so it fails here and not as missing.
    if (!found->is_string())
        return platform::fail(platform::ErrorKind::InvalidInput,
                              argument_error(command_, key, "expected a string"));
    // The caller gets a copy, which the wipe of args_ does not reach.
    return found->get<std::string>();
}

platform::Result<Channel> Invoke::arg_channel(std::string_view key) const {
    if (!args_.is_object())
        return platform::fail(platform::ErrorKind::InvalidInput,
                              argument_error(command_, key, "expected a JSON object of arguments"));
    const auto found = args_.find(key);
    if (found == args_.end())
        return platform::fail(
            platform::ErrorKind::InvalidInput,
            argument_error(command_, key, "missing required key " + std::string(key)));
    const auto id = found->is_object() ? found->find("__orvexChannel") : found->end();
    // {"__orvexChannel": 7} gives channel 7. A negative id is refused because -1 would turn into
    // the largest 64-bit number; 7.0 is refused as not an integer.
    if (!found->is_object() || id == found->end() || !id->is_number_integer() || *id < 0)
        return platform::fail(platform::ErrorKind::InvalidInput,
                              argument_error(command_, key, "expected a channel"));
    const auto channel_id = id->get<std::uint64_t>();
    if (open_channel_) return open_channel_(channel_id);
    // Without an opener the channel has nothing to deliver through, so its send fails.
    return Channel(channel_id, {});
}

}  // namespace orvex::shell
