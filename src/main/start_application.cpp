#include "main/start_application.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>

#include "main/dispatch_command.hpp"
#include "main/packaged_assets.hpp"
#include "main/updater_plugin.hpp"
#include "orvex/config/app_context.hpp"
#include "platform/system.hpp"

namespace orvex::program {

namespace {

// A fatal failure's report: which thread, where, the message, and the hint on back-traces.
void write_failure_report(std::string_view thread, std::string_view where,
                          std::string_view message) {
    std::string report = "thread '" + std::string(thread) + "' failed at " + std::string(where) +
                         ":\n" + std::string(message) +
                         "\nnote: this build records no back-trace; run it under a debugger to "
                         "see one\n";
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fflush(stderr);
}

std::string here(int line) { return "src/main/start_application.cpp:" + std::to_string(line); }

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

struct ContextJob {
    std::function<platform::Result<shell::ApplicationContext>(shell::PackagedAssets)> build;
    shell::PackagedAssets assets;
    std::optional<shell::ApplicationContext> context;  // set when the body succeeded
};

void* context_thread_body(void* raw) {
    auto* job = static_cast<ContextJob*>(raw);
    pthread_setname_np(pthread_self(), std::string(CONTEXT_THREAD_NAME).c_str());
    // An exception must not leave this thread: it would abort the process instead of ending
    // it with the start's failure code.
    try {
        auto context = job->build(std::move(job->assets));
        if (!context) {
            write_failure_report(CONTEXT_THREAD_NAME, here(__LINE__), context.error().text);
            return nullptr;
        }
        job->context = std::move(*context);
    } catch (const std::exception& error) {
        write_failure_report(CONTEXT_THREAD_NAME, here(__LINE__), error.what());
    } catch (...) {
        write_failure_report(CONTEXT_THREAD_NAME, here(__LINE__), "an unknown exception");
    }
    return nullptr;
}

}  // namespace

std::string os_error_debug(int code) {
    return "OsError { code: " + std::to_string(code) +
           ", message: " + debug_quoted(std::strerror(code)) + " }";
}

StartSteps default_start_steps() {
    StartSteps steps;
    steps.assemble_assets = &packaged_assets;
    steps.build_context = &config::build_app_context;
    steps.create_thread = &pthread_create;
    steps.run_shell = [](shell::Builder&& builder, shell::ApplicationContext context) {
        return std::move(builder).run(std::move(context));
    };
    return steps;
}

void start_application_with(StartSteps steps) {
    // Before any file is opened, so none can take a standard stream's number.
    if (auto streams = platform::ensure_standard_streams(); !streams) {
        write_failure_report("main", here(__LINE__),
                             "Could not start Orvex Hub: " + streams.error().text);
        std::exit(START_FAILURE_EXIT_CODE);
    }
    // The port stays open: the engine reads the variable itself, and tests depend on it.
    if (const char* debugging = std::getenv(std::string(REMOTE_DEBUGGING_VARIABLE).c_str());
        debugging && *debugging) {
        const std::string line = std::string(REMOTE_DEBUGGING_WARNING) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }

    // 1-4: the builder with its defaults, the one plugin, the one command handler.
    shell::Builder builder;
    builder.plugin(std::make_shared<UpdaterPlugin>());
    builder.invoke_handler(&dispatch_command);

    // 5: the context thread's settings.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, CONTEXT_THREAD_STACK_SIZE);

    // 6-7: the record moves into the thread, which builds the context from it.
    auto job = std::make_unique<ContextJob>();
    job->build = std::move(steps.build_context);
    job->assets = steps.assemble_assets();
    pthread_t thread;
    int started = steps.create_thread(&thread, &attributes, &context_thread_body, job.get());
    pthread_attr_destroy(&attributes);
    if (started != 0) {
        write_failure_report("main", here(__LINE__),
                             "unable to create thread with 8MiB stack: " + os_error_debug(started));
        std::exit(START_FAILURE_EXIT_CODE);
    }

    // 8: wait; no window exists until the context is back.
    pthread_join(thread, nullptr);
    if (!job->context) {
        std::string line = std::string(CONTEXT_FAILURE_LINE) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        std::_Exit(START_FAILURE_EXIT_CODE);
    }
    shell::ApplicationContext context = std::move(*job->context);
    job.reset();

    // 9: the shell's event loop; it ends the process itself when the loop ends.
    // A shell that throws instead of answering with an error still failed to start.
    platform::Result<void> ran;
    try {
        ran = steps.run_shell(std::move(builder), std::move(context));
    } catch (const std::exception& error) {
        ran = platform::fail(platform::ErrorKind::Other, error.what());
    } catch (...) {
        ran = platform::fail(platform::ErrorKind::Other, "an unknown exception");
    }
    // Reported as the shell's start error, in the form the report's readers expect.
    if (!ran) {
        write_failure_report("main", here(__LINE__),
                             "Could not start Orvex Hub: StartError { description: " +
                                 debug_quoted(ran.error().text) + " }");
        std::exit(START_FAILURE_EXIT_CODE);
    }
    // 10: a run that came back without error ends the program normally.
}

void start_application() { start_application_with(default_start_steps()); }

}  // namespace orvex::program
