// The endpoints file of a practice site: origins and the site's habits it may change.
#include <gtest/gtest.h>

#include "core/endpoints.h"

using namespace tamarisk;

// Numbers are taken at 45 and 3600 but not at 5 or 86400, and the string "60" and the fraction
// 60.5 are refused too. Refusal means the default of 300, the same as for an absent key or text
// that is not JSON, so a bad file never raises an error here.
TEST(Endpoints, the_extension_window_is_taken_only_as_a_plausible_whole_number_of_seconds) {
    struct Case {
        const char* json;
        int window;
    };
    const Case cases[] = {
        {R"({})", 300},
        {R"({"extension_window_s": 45})", 45},
        {R"({"extension_window_s": 3600})", 3600},
        {R"({"extension_window_s": 5})", 300},
        {R"({"extension_window_s": 86400})", 300},
        {R"({"extension_window_s": "60"})", 300},
        {R"({"extension_window_s": 60.5})", 300},
        {R"(not json)", 300},
    };
    for (const Case& c : cases) EXPECT_EQ(endpoints_from_json(c.json).extension_window_s, c.window) << c.json;
}

TEST(Endpoints, only_http_origins_override_the_defaults) {
    const Endpoints e = endpoints_from_json(
        R"j({"auction_main": "http://auctions.example.localhost:8080/", "auction_item": "file:///etc/passwd",
            "time_servers": ["javascript:alert(1)"]})j");
    // The trailing slash is dropped, and main_host() keeps the port.
    EXPECT_EQ(e.auction_main, "http://auctions.example.localhost:8080");
    EXPECT_EQ(e.main_host(), "auctions.example.localhost:8080");
    EXPECT_TRUE(e.auction_item.startsWith("https://"));
    // The single refused entry leaves the two default servers, not an empty list.
    EXPECT_EQ(e.time_servers.size(), 2);
    EXPECT_TRUE(e.time_servers.front().startsWith("https://"));
}
