/*
 * Checks the application context built from the generated data and a service address: identity,
 * icons, the permission manifest, the grants derived for that origin, and the stored front-end
 * files. The tests share one context, built on the first call of ctx, and only read it. The last
 * test calls the parsers for versions and origin patterns directly, with values they must refuse.
 */
#include "core/command_table.hpp"
#include "core/context.hpp"

#include <gtest/gtest.h>

using namespace vesk;

namespace {
const AppContext& ctx() {
    static const AppContext c = build_context(generated_context_data(), "https://svc.example");
    return c;
}
} // namespace

TEST(Context, IdentityVersionAndDeepLink) {
    EXPECT_EQ(ctx().product_name, "vesk AI");
    EXPECT_EQ(ctx().version, "1.2.4");
    EXPECT_EQ(ctx().semver.major, 1u);
    EXPECT_EQ(ctx().semver.minor, 2u);
    EXPECT_EQ(ctx().semver.patch, 4u);
    EXPECT_EQ(ctx().identifier, "ai.vesk.desktop");
    // 32 by 32 pixels at four bytes each.
    EXPECT_EQ(ctx().window_icon_rgba.size(), 4096u);
    EXPECT_EQ(ctx().plugins.dump(), R"({"deep-link":{"desktop":{"schemes":["veskai"]}}})");
    ASSERT_EQ(ctx().icons.size(), 6u);
    EXPECT_EQ(ctx().icons.front(), "icons/32x32.png");
}

TEST(Context, ManifestHasAllowThenDenyForEveryCommand) {
    // All allow entries come first and the deny entries follow in a second block, so the deny
    // entry for index 0 is at 0 + 44.
    ASSERT_EQ(ctx().app_manifest.size(), 88u);
    EXPECT_EQ(ctx().app_manifest[0].id, "allow-browser-act");
    EXPECT_EQ(ctx().app_manifest[44].id, "deny-browser-act");
    auto it = std::find_if(ctx().app_manifest.begin(), ctx().app_manifest.end(),
                           [](auto& p) { return p.id == "allow-fs-read-data"; });
    ASSERT_NE(it, ctx().app_manifest.end());
    // The id is written with hyphens, while the command keeps its underscores.
    EXPECT_EQ(it->command, "fs_read_data");
}

TEST(Context, EveryCommandIsGrantedToMainAndQuickOnTheServiceOriginOnly) {
    const auto& grants = ctx().permissions.grants();
    ASSERT_EQ(grants.size(), 44u);
    struct Case {
        const char* url;
        const char* window;
        bool allowed;
    };
    // The origin is compared as a whole after normalising, so host case, the default port, path
    // and query make no difference, but another scheme, port or longer host name does. The window
    // label is matched exactly, including case. Text that is no URL is denied without throwing.
    const Case cases[] = {
        {"https://svc.example/__vesk/index.html", "main", true},
        {"https://svc.example/__vesk/quick.html", "quick", true},
        {"https://SVC.example:443/anything?x#y", "main", true},
        {"vesk://localhost/index.html", "main", true},
        {"https://svc.example/__vesk/index.html", "browser", false},
        {"https://svc.example/__vesk/index.html", "Main", false},
        {"https://svc.example.evil/__vesk/index.html", "main", false},
        {"https://svc.example:444/__vesk/index.html", "main", false},
        {"http://svc.example/__vesk/index.html", "main", false},
        {"https://evil.example/https://svc.example/", "main", false},
        {"about:blank", "main", false},
        {"vesk://localhost.evil/index.html", "main", false},
        {"not a url", "main", false},
    };
    for (const auto& spec : command_specs())
        for (const auto& c : cases)
            EXPECT_EQ(ctx().permissions.allows(spec.name, {c.url, c.window, c.window}), c.allowed)
                << spec.name << " " << c.url << " " << c.window;
    // Names outside the command list are denied even for a page and window that hold every grant.
    for (auto shell_command : {"plugin:window|close", "window_close", "INFO"})
        EXPECT_FALSE(ctx().permissions.allows(shell_command,
                                              {"https://svc.example/__vesk/", "main", "main"}));
}

TEST(Context, StoredFilesDecompressToTheFrontEndFiles) {
    for (const auto& [key, file] : ctx().files) {
        auto bytes = ctx().read_file(key);
        ASSERT_TRUE(bytes) << key;
        EXPECT_EQ(key.front(), '/');
    }
    EXPECT_FALSE(ctx().read_file("/missing.js"));
}

TEST(Context, BadConfigurationValuesThrow) {
    EXPECT_THROW(parse_semver("1.2"), std::invalid_argument);
    // A leading zero is refused, and so is a missing patch number above.
    EXPECT_THROW(parse_semver("1.02.3"), std::invalid_argument);
    EXPECT_THROW(remote_pattern_origin("https://a.b/x/*"), std::invalid_argument);
    EXPECT_THROW(remote_pattern_origin("not a url/*"), std::invalid_argument);
    EXPECT_EQ(remote_pattern_origin("HTTPS://A.b:443/*"), "https://a.b");
}
