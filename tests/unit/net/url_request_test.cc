/*
 * Checks that a URL is split into scheme, host, port and path, with defaults, and that a GET
 * request is built from those parts. The request is always HTTP/1.0 with fixed keep-alive and
 * user-agent lines. The Host line carries the port only when it differs from the scheme's default:
 * 80 for http and 443 for https. ParsePort is also checked, and accepts only decimal text naming a
 * port from 1 to 65535.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "net/http_request.h"
#include "net/url.h"

namespace {

// The port is compared as text because SplitURL returns it that way. hostLine is listed apart
// because it may drop the port.
struct URLCase {
  const char* name;
  std::string url;
  std::string scheme, host, port, path;
  std::string hostLine;  // what follows "Host: "
};

void PrintTo(const URLCase& c, std::ostream* out) { *out << c.name; }

class URLSplitTest : public testing::TestWithParam<URLCase> {};

TEST_P(URLSplitTest, SplitsAndBuildsTheHostLine) {
  const URLCase& c = GetParam();
  const net::URLParts parts = net::SplitURL(c.url);
  EXPECT_EQ(parts.scheme, c.scheme);
  EXPECT_EQ(parts.host, c.host);
  EXPECT_EQ(parts.port, c.port);
  EXPECT_EQ(parts.path, c.path);
  // The whole request text is compared, so any change to header order or to the fixed header lines
  // shows up here.
  const std::string request = net::BuildRequest("GET", parts);
  EXPECT_EQ(request,
            "GET " + c.path + " HTTP/1.0\r\n"
            "Host: " + c.hostLine + "\r\n"
            "Keep-Alive: 300\r\n"
            "Connection: keep-alive\r\n"
            "User-Agent: Mozilla/4.0 (compatible; Synapse)\r\n"
            "\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, URLSplitTest,
    testing::Values(
        URLCase{"plain", "http://example.org/public/verzija1.txt", "http", "example.org", "80",
                "/public/verzija1.txt", "example.org"},
        URLCase{"port", "http://127.0.0.1:8080/a", "http", "127.0.0.1", "8080", "/a", "127.0.0.1:8080"},
        URLCase{"port80Omitted", "http://h:80/a", "http", "h", "80", "/a", "h"},
        URLCase{"noPath", "http://h:81", "http", "h", "81", "/", "h:81"},
        URLCase{"noScheme", "h/x?y=1", "http", "h", "80", "/x?y=1", "h"},
        URLCase{"emptyHostIsLocalhost", "/public/x", "http", "localhost", "80", "/public/x",
                "localhost"},
        URLCase{"schemeCase", "HTTP://h/", "HTTP", "h", "80", "/", "h"},
        URLCase{"httpsDefault", "https://h/a", "https", "h", "443", "/a", "h"},
        URLCase{"httpsPort80Shown", "https://h:80/a", "https", "h", "80", "/a", "h:80"},
        // Sent unchanged: nothing decoded or encoded, the fragment included.
        URLCase{"pathUnchanged", "http://h/a%20b c/../d#f", "http", "h", "80", "/a%20b c/../d#f", "h"},
        URLCase{"queryOnlyNoSlash", "http://h?q", "http", "h?q", "80", "/", "h?q"}),
    [](const testing::TestParamInfo<URLCase>& info) { return std::string(info.param.name); });

TEST(ParsePort, OnlyPortsThatExist) {
  struct Case {
    std::string text;
    std::optional<std::uint16_t> port;
  };
  // Leading zeros are accepted ("08080" gives 8080). Zero, a sign, spaces, trailing text and
  // values above 65535 are all refused rather than cut down to 16 bits.
  for (const Case& c : std::vector<Case>{{"80", 80}, {"1", 1}, {"65535", 65535}, {"08080", 8080},
                                         {"0", std::nullopt}, {"65536", std::nullopt},
                                         // 66770 - 65536 = 1234: it must not wrap around.
                                         {"66770", std::nullopt}, {"99999999999999999999", std::nullopt},
                                         {"", std::nullopt}, {"80x", std::nullopt}, {"-1", std::nullopt},
                                         {" 80", std::nullopt}, {"http", std::nullopt}}) {
    // The quotes make empty and space-led texts readable in a failure message.
    EXPECT_EQ(net::ParsePort(c.text), c.port) << "\"" << c.text << "\"";
  }
}

}  // namespace
