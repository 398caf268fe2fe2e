// The session token's copies that the command handler makes (the argument it reads, the token it
// loads) are overwritten before their memory is released. This binary replaces the global
// operator delete: while a call runs it looks into every block just before the block goes back
// to the allocator, which is still the program's own memory, and counts the blocks that still
// hold the token.

#include <gtest/gtest.h>
#include <malloc.h>
#include <string.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "main/command_handler.hpp"

namespace {

// Not on the heap, so the test's own copy is never counted.
constexpr char TOKEN[] = "Zq9_wipe-me-TOKEN-0123456789abcdefghijklmno";
static_assert(sizeof(TOKEN) - 1 == orvex::session_vault::SESSION_TOKEN_LENGTH);

std::atomic<bool> watching{false};
std::atomic<int> released_with_token{0};

void look(void* block) noexcept {
    if (!block || !watching.load(std::memory_order_relaxed)) return;
    const std::size_t size = malloc_usable_size(block);
    if (memmem(block, size, TOKEN, sizeof(TOKEN) - 1)) released_with_token.fetch_add(1);
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
    look(block);
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    look(block);
    std::free(block);
}

namespace orvex::program {
namespace {

using nlohmann::json;

struct Call {
    std::string name;
    json args;
    std::vector<json> answers;

    std::string_view command() const { return name; }
    platform::Result<std::string> arg_string(std::string_view key) {
        auto it = args.find(key);
        if (it == args.end() || !it->is_string())
            return platform::fail(platform::ErrorKind::InvalidInput,
                                  std::string("bad ") + std::string(key));
        return it->get<std::string>();
    }
    void resolve(json value) { answers.push_back(std::move(value)); }
    void reject(json value) { answers.push_back(std::move(value)); }
};

TEST(TokenCopies, AreWipedBeforeTheHandlerReleasesThem) {
    const std::string server = "https://chat.example";
    struct Case {
        const char* command;
        bool saved_before;
    };
    const Case cases[] = {
        {"load_session", true},
        {"store_session", false},
        {"store_session", true},
    };
    for (const auto& [command, saved_before] : cases) {
        platform::MemoryCredentialStore store;
        if (saved_before) {
            const std::string token(TOKEN);
            ASSERT_TRUE(session_vault::write_session_token(store, server, token));
        }
        Call call{command, {{"server", server}, {"token", std::string(TOKEN)}}, {}};
        released_with_token = 0;
        watching = true;
        const bool handled = dispatch_command_with(call, store, [](Call&&) {});
        watching = false;
        ASSERT_TRUE(handled) << command;
        ASSERT_EQ(call.answers.size(), 1u) << command;
        EXPECT_EQ(released_with_token.load(), 0)
            << command << ": blocks released with the token still in them";
        if (std::string_view(command) == "load_session") {
            EXPECT_EQ(call.answers.front(), json(TOKEN));
        }
    }
}

// The watch itself: a copy released without a wipe is seen.
TEST(TokenCopies, AnUnwipedCopyIsSeen) {
    released_with_token = 0;
    watching = true;
    { const std::string copy(TOKEN); }
    watching = false;
    EXPECT_EQ(released_with_token.load(), 1);
}

}  // namespace
}  // namespace orvex::program
