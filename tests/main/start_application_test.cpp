/*
 * Runs the program's start with single steps replaced: creating the context thread, building the
 * context and running the shell. The failure tests run in a child process, because a failed start
 * ends the process with code 101 and a message on standard error, which is matched as a regular
 * expression. The last test takes the path without errors in the test process itself, where the
 * start returns, and checks which thread did what.
 */
#include "main/start_application.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace orvex::program {
namespace {

// The product name is a marker by which the last test recognises this context when it reaches the
// shell.
shell::ApplicationContext sample_context() {
    shell::ApplicationContext context;
    context.product_name = "sample";
    return context;
}

// Keeps the default thread creation but replaces the context and the shell with steps that succeed
// at once. Each test then overrides the one step it is about, so a failure can come only from
// there.
StartSteps steps_that_never_show_a_window() {
    StartSteps steps = default_start_steps();
    steps.build_context = [](shell::PackagedAssets) -> platform::Result<shell::ApplicationContext> {
        return sample_context();
    };
    steps.run_shell = [](shell::Builder&&, shell::ApplicationContext) -> platform::Result<void> {
        return {};
    };
    return steps;
}

// Like pthread_create, it reports failure through its return value and not through errno. EAGAIN
// is 11 on Linux, the code expected in the message.
int refuse_thread(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) noexcept {
    return EAGAIN;
}

TEST(StartApplicationDeathTest, AContextThreadThatCannotStartEndsWith101) {
    // In this style gtest starts the test binary afresh for the child and runs the test up to the
    // death statement, instead of continuing in a bare fork. That suits code which creates
    // threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    StartSteps steps = steps_that_never_show_a_window();
    steps.create_thread = &refuse_thread;
    bool ran = false;
    steps.run_shell = [&](shell::Builder&&, shell::ApplicationContext) -> platform::Result<void> {
        ran = true;
        return {};
    };
    EXPECT_EXIT(start_application_with(steps), testing::ExitedWithCode(101),
                "thread 'main' failed at src/main/start_application.cpp:[0-9]+:\n"
                "unable to create thread with 8MiB stack: OsError \\{ code: 11, message: "
                "\"Resource temporarily unavailable\" \\}\n");
    EXPECT_FALSE(ran);
}

TEST(StartApplicationDeathTest, AFailedContextEndsWithTheFixedLineAnd101) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    StartSteps steps = steps_that_never_show_a_window();
    steps.build_context = [](shell::PackagedAssets) -> platform::Result<shell::ApplicationContext> {
        return platform::fail(platform::ErrorKind::Other, "invalid package version \"x\"");
    };
    // The build error is reported under the context thread's name, followed by the fixed line. The
    // closing $ requires that line to be the last output, and [0-9]+ keeps the test independent of
    // the source line.
    EXPECT_EXIT(start_application_with(steps), testing::ExitedWithCode(101),
                "thread 'app-context-gen' failed at src/main/start_application.cpp:[0-9]+:\n"
                "invalid package version \"x\"\n.*\n"
                "the generated application context failed during its creation\n$");
}

// The DevTools port can run native commands, so its being open is said before anything else,
// and only when the variable is set to something.
TEST(StartApplicationDeathTest, WarnsOnceAtStartWhenTheDevToolsPortIsOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    StartSteps steps = steps_that_never_show_a_window();
    steps.build_context = [](shell::PackagedAssets) -> platform::Result<shell::ApplicationContext> {
        return platform::fail(platform::ErrorKind::Other, "stop here");
    };
    // The leading ^ ties the warning to the very start of the output, and the thread's failure
    // must follow it directly, so a second copy of the warning would not match.
    const std::string warning =
        "^warning: QTWEBENGINE_REMOTE_DEBUGGING is set, so the page's DevTools port is open "
        "without any authentication, and whatever reaches it can run the program's native "
        "commands\n"
        "thread 'app-context-gen' failed at ";
    // With the same anchor, output before the failure line breaks the match, which is how a
    // missing warning is proved.
    const std::string none = "^thread 'app-context-gen' failed at ";
    const struct {
        const char* value;
        const std::string& expected;
    } cases[] = {{"127.0.0.1:9222", warning}, {"9222", warning}, {"", none}, {nullptr, none}};
    // The variable is set inside the loop so that the child, which repeats the test up to its own
    // case, has the same value. An empty value must behave like an unset one.
    for (const auto& c : cases) {
        if (c.value) {
            ::setenv("QTWEBENGINE_REMOTE_DEBUGGING", c.value, 1);
        } else {
            ::unsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
        }
        EXPECT_EXIT(start_application_with(steps), testing::ExitedWithCode(101), c.expected)
            << (c.value ? c.value : "(unset)");
    }
    ::unsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
}

TEST(StartApplicationDeathTest, AContextThatThrowsEndsWithTheFixedLineAnd101) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    StartSteps steps = steps_that_never_show_a_window();
    // Thrown on the context thread, where an exception that escaped would terminate the process.
    // The expected output is the same as for a returned error, with the exception's text in its
    // place.
    steps.build_context = [](shell::PackagedAssets) -> platform::Result<shell::ApplicationContext> {
        throw std::runtime_error("permission identifier does not parse");
    };
    EXPECT_EXIT(start_application_with(steps), testing::ExitedWithCode(101),
                "thread 'app-context-gen' failed at src/main/start_application.cpp:[0-9]+:\n"
                "permission identifier does not parse\n.*\n"
                "the generated application context failed during its creation\n$");
}

TEST(StartApplicationDeathTest, AShellThatThrowsWhileStartingEndsWith101) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    StartSteps steps = steps_that_never_show_a_window();
    // what() of a system_error joins the given text and the code's own message, which gives the
    // description "no worker thread: Resource temporarily unavailable".
    steps.run_shell = [](shell::Builder&&, shell::ApplicationContext) -> platform::Result<void> {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "no worker thread");
    };
    EXPECT_EXIT(start_application_with(steps), testing::ExitedWithCode(101),
                "Could not start Orvex Hub: StartError \\{ description: \"no worker thread: "
                "Resource temporarily unavailable\" \\}\n");
}

TEST(StartApplicationDeathTest, AShellThatCannotStartEndsWithItsDescriptionAnd101) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    StartSteps steps = steps_that_never_show_a_window();
    steps.run_shell = [](shell::Builder&&, shell::ApplicationContext) -> platform::Result<void> {
        return platform::fail(platform::ErrorKind::Other, "cannot open display: \"\"");
    };
    // The description is printed as a quoted string, so its own quotes appear escaped: \"\" in the
    // output. The pattern has to escape both the backslashes and the quotes once more.
    EXPECT_EXIT(start_application_with(steps), testing::ExitedWithCode(101),
                "Could not start Orvex Hub: StartError \\{ description: \"cannot open display: "
                "\\\\\"\\\\\"\" \\}\n");
}

TEST(StartApplicationDeathTest, AnUpdaterEndpointThatIsNotHttpsStopsTheStartWith101) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The program's own context and the real shell; only the endpoint differs.
    StartSteps steps = default_start_steps();
    // The capture copies the default step before the assignment replaces it; calling
    // steps.build_context from inside would call this lambda again. A failed build is passed on
    // unchanged.
    steps.build_context =
        [build = steps.build_context](
            shell::PackagedAssets assets) -> platform::Result<shell::ApplicationContext> {
        auto context = build(std::move(assets));
        if (context) {
            context->plugin_settings["updater"]["endpoints"] = {
                "http://updates.example/latest.json"};
        }
        return context;
    };
    // The display variables are removed inside the statement, so only the child loses them and
    // later tests keep theirs.
    EXPECT_EXIT(
        {
            // Without a display a start that got past the set-up would fail on that instead.
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            start_application_with(steps);
        },
        testing::ExitedWithCode(101),
        "Could not start Orvex Hub: StartError \\{ description: \"plugin updater: The configured "
        "updater endpoint must use a secure protocol like `https`.\" \\}\n");
}

TEST(StartApplication, BuildsTheContextOnItsOwnThreadAndRunsTheShellWithIt) {
    StartSteps steps = default_start_steps();
    std::size_t stack_size = 0;
    std::string thread_name;
    bool on_main_thread = true;
    // Taken before the start, as the reference for both thread comparisons.
    const pthread_t main_thread = pthread_self();
    steps.build_context =
        [&](shell::PackagedAssets) -> platform::Result<shell::ApplicationContext> {
        // pthread_getattr_np fills the object with the attributes of the running thread, so the
        // stack size is the one really in use. The object must be destroyed afterwards.
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack_size);
        pthread_attr_destroy(&attributes);
        // Linux limits thread names to 15 characters and a terminator, so the buffer can't be too
        // small.
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        thread_name = name;
        on_main_thread = pthread_equal(pthread_self(), main_thread) != 0;
        return sample_context();
    };
    std::string product_seen;
    bool run_on_main_thread = false;
    // The shell has to run on the calling thread, although the context it receives was built on
    // another one.
    steps.run_shell = [&](shell::Builder&&,
                          shell::ApplicationContext context) -> platform::Result<void> {
        product_seen = context.product_name;
        run_on_main_thread = pthread_equal(pthread_self(), main_thread) != 0;
        return {};
    };
    start_application_with(steps);  // comes back: the run ended without error
    EXPECT_FALSE(on_main_thread);
    // Compared with the constant and with the number, 8 * 1024 * 1024 = 8388608 bytes, so changing
    // the constant alone fails the second check.
    EXPECT_EQ(stack_size, CONTEXT_THREAD_STACK_SIZE);
    EXPECT_EQ(stack_size, 8u * 1024 * 1024);
    EXPECT_EQ(thread_name, CONTEXT_THREAD_NAME);
    EXPECT_EQ(product_seen, "sample");
    EXPECT_TRUE(run_on_main_thread);
}

}  // namespace
}  // namespace orvex::program
