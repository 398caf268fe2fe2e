#pragma once
// Shared state behind AppHandle and the pieces of the bridge that need no toolkit.

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orvex/shell/app.hpp"

namespace orvex::shell::detail {

// A small pool of worker threads; tasks run detached, in no particular order.
class TaskRuntime {
  public:
    explicit TaskRuntime(unsigned workers);
    ~TaskRuntime();
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    void spawn(std::move_only_function<void()> task);

  private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::move_only_function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

struct AppState {
    std::map<std::string, std::shared_ptr<Plugin>, std::less<>> plugins;
    std::shared_ptr<const ApplicationContext> context;
    std::unique_ptr<TaskRuntime> runtime;

    // Installed by the event loop's owner; called from any thread.
    std::function<void(int)> request_exit;

    std::mutex exit_mutex;
    std::optional<int> exit_code;
};

}  // namespace orvex::shell::detail
