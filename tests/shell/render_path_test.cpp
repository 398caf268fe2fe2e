// Which machines draw the web view with a graphics processor: those with a render node that the
// program may open.

#include "shell/core/render_path.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using orvex::shell::detail::has_render_node;

// Gives has_render_node folders of ordinary files in place of device nodes and checks which names
// and permissions it accepts. SetUp makes an empty folder for each test, named by process id and
// test name, after clearing whatever an earlier run left there. Tests fill it through make(), and
// TearDown removes it.
class RenderNode : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("orvex-render-node-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    void make(const std::string& name) const { std::ofstream(dir_ / name).put('x'); }

    fs::path dir_;
};

TEST_F(RenderNode, OnlyANodeNamedRenderDAndANumberCounts) {
    struct Case {
        std::vector<std::string> entries;
        bool found;
    };
    // A match needs at least one digit after renderD and nothing after the digits; other entries
    // beside it do no harm.
    const Case cases[] = {
        {{}, false},
        {{"card0"}, false},
        {{"card0", "by-path"}, false},
        {{"renderD"}, false},
        {{"renderDx"}, false},
        {{"renderD128x"}, false},
        {{"card0", "renderD128"}, true},
        {{"renderD129"}, true},
    };
    for (const auto& [entries, found] : cases) {
        // Files of the previous case would otherwise still be there and could be found.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::string listing;
        for (const auto& name : entries) {
            make(name);
            listing += name + " ";
        }
        EXPECT_EQ(has_render_node(dir_), found) << "entries: " << listing;
    }
}

TEST_F(RenderNode, NoFolderIsNoNode) { EXPECT_FALSE(has_render_node(dir_ / "missing")); }

TEST_F(RenderNode, ANodeThisUserMayNotOpenDoesNotCount) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may open every file";
    make("renderD128");
    // The owner can still read the file, so being readable is not enough to count.
    fs::permissions(dir_ / "renderD128", fs::perms::owner_read);
    EXPECT_FALSE(has_render_node(dir_));
}

}  // namespace
