/*
 * Checks that plugin_hosts_from splits one setting at white space into exactly two normalised
 * addresses, and gives nothing at all if either is unacceptable.
 */
#include "core/settings.hpp"

#include <gtest/gtest.h>

using namespace vesk;

TEST(PluginHosts, TakesTwoSafeAddressesOrNothing) {
    EXPECT_EQ(plugin_hosts_from("https://api.example/ https://raw.example/files//"),
              (PluginHosts{"https://api.example", "https://raw.example/files"}));
    // Plain http passes here because both hosts are local; the table below refuses it for other
    // hosts.
    EXPECT_EQ(plugin_hosts_from("  http://127.0.0.1:8917/__github/api\thttp://localhost:9/raw "),
              (PluginHosts{"http://127.0.0.1:8917/__github/api", "http://localhost:9/raw"}));
    // Scheme and host are lower-cased and the default port 443 is dropped, while port 5 stays.
    EXPECT_EQ(plugin_hosts_from("http://[::1]:5/a HTTPS://Raw.Example:443"),
              (PluginHosts{"http://[::1]:5/a", "https://raw.example"}));
    // One fault per row, from a wrong count to user names, queries and fragments.
    for (const char* bad : {
             "",
             "https://api.example",
             "https://a.example https://b.example https://c.example",
             "http://api.example https://raw.example",
             "https://api.example http://127.0.0.1.evil.example",
             "https://user@api.example https://raw.example",
             "https://api.example?x=1 https://raw.example",
             "https://api.example https://raw.example/#top",
             "file:///tmp/api https://raw.example",
             "api.example raw.example",
         })
        EXPECT_EQ(plugin_hosts_from(bad), std::nullopt) << bad;
}
