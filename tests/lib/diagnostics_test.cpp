/*
 * Calls get_debug_info and open_external_url through AppFixture and checks the exact text or side
 * effect of each. The report tests create a TempHome first, so the folders resolve below a
 * temporary root and start out missing. The URL test reads the fixture's launch log afterwards to
 * see what was really opened.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/app_fixture.hpp"
#include "support/temp_home.hpp"

using namespace korvale;
using korvale::testing::AppFixture;
using korvale::testing::TempHome;
namespace fs = std::filesystem;

TEST(DebugInfo, ReportsFoldersAndLeavesTheProbeOnlyWhenTheFolderExists) {
    TempHome home;
    AppFixture f;
    const fs::path data = home.root / "data" / "com.korvale.app";
    auto before = f.call("get_debug_info").text();
    // The whole report is compared, so label order and line breaks count. Data and config share
    // one folder, and the logs sit inside the cache folder.
    const std::string expected_head = "App Data Dir: " + data.string() +
                                      "\nApp Data Dir exists: false\nApp Data Dir writable: false\nApp Config Dir: " +
                                      data.string() + "\nApp Config Dir exists: false\nApp Cache Dir: " +
                                      (home.root / "state" / "com.korvale.app").string() +
                                      "\nApp Cache Dir exists: false\nApp Log Dir: " +
                                      (home.root / "state" / "com.korvale.app" / "logs").string() +
                                      "\nApp Log Dir exists: false\nCurrent Dir: " + fs::current_path().string() +
                                      "\nOS: windows\nArch: x86_64\n";
    EXPECT_EQ(before, expected_head);
    // Writability is tested by writing a file, and that attempt must not create the missing
    // folder.
    EXPECT_FALSE(fs::exists(data / ".test"));

    fs::create_directories(data);
    auto after = f.call("get_debug_info").text();
    EXPECT_NE(after.find("App Data Dir exists: true\nApp Data Dir writable: true\n"), std::string::npos);
    std::ifstream probe(data / ".test");
    std::string content((std::istreambuf_iterator<char>(probe)), {});
    // The probe file stays behind after a successful check, so its content shows that a real write
    // took place.
    EXPECT_EQ(content, "test");
}

TEST(DebugInfo, LeavesOutFoldersThatDoNotResolve) {
    TempHome home;
    ::unsetenv("HOME");
    ::unsetenv("XDG_STATE_HOME");
    AppFixture f;
    auto report = f.call("get_debug_info").text();
    // With neither variable set there is no base for the state folder, so its lines are dropped
    // whole instead of being printed with an empty path.
    EXPECT_EQ(report.find("App Cache Dir"), std::string::npos);
    EXPECT_EQ(report.find("App Log Dir"), std::string::npos);
    EXPECT_NE(report.find("App Data Dir: "), std::string::npos);
    EXPECT_TRUE(report.ends_with("OS: windows\nArch: x86_64\n"));
}

TEST(OpenExternalUrl, AcceptsOnlyHttpAndHttpsPrefixes) {
    AppFixture f;
    for (const char* bad : {"ftp://x", " http://x", "HTTP://x", "mailto:a@b", "file:///etc/passwd", "", "http:/"}) {
        EXPECT_EQ(f.call("open_external_url", {{"url", bad}}).text(), "URL must start with http:// or https://")
            << bad;
    }
    // Quotes, a command substitution and shell operators have to reach the launcher as one
    // unchanged string.
    const std::string odd = "http://x/$(touch /tmp/pwned)'\";|&";
    for (const std::string& good : {std::string("http://"), std::string("https://example.com/a?b=c"), odd})
        EXPECT_EQ(f.call("open_external_url", {{"url", good}}).json, "null") << good;
    std::ifstream log(f.launch_log);
    std::string line;
    std::vector<std::string> opened;
    while (std::getline(log, line)) opened.push_back((*json::parse(line))["open_url"].get<std::string>());
    // Equality of the full list also proves that none of the refused URLs was launched. The log is
    // read without waiting, so a launch must be recorded before its call answers.
    EXPECT_EQ(opened, (std::vector<std::string>{"http://", "https://example.com/a?b=c", odd}));
}
