/*
 * Runs background tasks on a small pool of threads and implements the AppHandle, whose copies
 * share one AppState. Spawned tasks go through a queue guarded by mutex_, and a worker runs each
 * outside the lock. An AppHandle without state does nothing or returns an empty result.
 */
#include <algorithm>
#include <exception>

#include "shell/core/app_state.hpp"

namespace orvex::shell {

namespace detail {

TaskRuntime::TaskRuntime(unsigned workers) {
    // At least one worker starts, even for 0, or queued tasks would never run.
    for (unsigned i = 0; i < std::max(1u, workers); ++i) threads_.emplace_back([this] { work(); });
}

TaskRuntime::~TaskRuntime() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so a worker about to sleep cannot miss the wake-up that follows.
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) {
        // The last handle may be released by a task on one of our own workers.
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
}

void TaskRuntime::spawn(std::move_only_function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void TaskRuntime::work() {
    while (true) {
        // Declared per pass, so a task and what it captured are destroyed before the next wait and
        // outside the lock.
        std::move_only_function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // An empty queue after the wait means stopping_ is set; tasks still queued at the stop
            // are taken first.
            if (queue_.empty()) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        // A task's failure ends that task only; nothing waits for its outcome.
        try {
            task();
        } catch (...) {
        }
    }
}

}  // namespace detail

AppHandle AppHandle::standalone(std::vector<std::shared_ptr<Plugin>> plugins) {
    auto state = std::make_shared<detail::AppState>();
    for (auto& plugin : plugins) {
        if (!plugin) continue;
        auto name = plugin->name();
        // Of two plugins with the same name, the later one stays.
        state->plugins[std::move(name)] = std::move(plugin);
    }
    state->runtime = std::make_unique<detail::TaskRuntime>(2);
    return AppHandle(std::move(state));
}

std::shared_ptr<Plugin> AppHandle::plugin(std::string_view name) const {
    if (!state_) return nullptr;
    const auto found = state_->plugins.find(name);
    return found == state_->plugins.end() ? nullptr : found->second;
}

const ApplicationContext* AppHandle::context() const {
    return state_ ? state_->context.get() : nullptr;
}

void AppHandle::spawn(std::move_only_function<void()> task) const {
    // Without a runtime the task is destroyed without being run.
    if (!state_ || !state_->runtime) return;
    state_->runtime->spawn(std::move(task));
}

void AppHandle::exit(int code) const {
    if (!state_) return;
    {
        std::lock_guard lock(state_->exit_mutex);
        // The first code wins, and 0 counts as one: after exit(0), exit(3) changes nothing and
        // request_exit is not called again.
        if (state_->exit_code) return;
        state_->exit_code = code;
    }
    // Called after the lock is released, so the callback may use exit_requested without a
    // deadlock.
    if (state_->request_exit) state_->request_exit(code);
}

std::optional<int> AppHandle::exit_requested() const {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->exit_mutex);
    return state_->exit_code;
}

}  // namespace orvex::shell
