// The app window's command line for Edge: each argument must reach the
// browser as it was meant, whatever spaces, quotes and backslashes the
// address and the profile folder hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/browser.h"
#include "serve/app_window.h"

namespace ks {
namespace {

using namespace browser_detail;

// How the C runtime (and CommandLineToArgvW) split the arguments after the
// program: 2n backslashes before a quote give n and the quote opens or
// closes quoting; 2n+1 give n and a literal quote; other backslashes stay.
std::vector<std::string> splitArguments(std::string_view line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // Blanks at the end of the line must not add an empty argument.
    if (i == line.size()) break;
    std::string arg;
    bool quoted = false;
    for (; i < line.size(); ++i) {
      const char c = line[i];
      if (c == '\\') {
        // What a run of backslashes means depends on the character after it, so the whole run is
        // counted before anything is added to the argument.
        size_t n = 0;
        while (i < line.size() && line[i] == '\\') ++n, ++i;
        if (i < line.size() && line[i] == '"') {
          arg.append(n / 2, '\\');
          // Three backslashes and a quote give 3 / 2 = 1 backslash and, as 3 is odd, a literal
          // quote. With two, the one backslash is kept and the quote falls through to switch
          // quoting.
          if (n % 2 == 1) {
            arg += '"';
            continue;
          }
          quoted = !quoted;
          continue;
        }
        arg.append(n, '\\');
        // The inner loop has already moved past the run, so this step back offsets the for loop's
        // ++i, which would otherwise skip the character after the backslashes.
        --i;
        continue;
      }
      if (c == '"') {
        // A quote switches the mode without ending the argument, so a"b c"d reads as the single
        // argument ab cd.
        quoted = !quoted;
        continue;
      }
      if (!quoted && (c == ' ' || c == '\t')) break;
      arg += c;
    }
    // Pushed even when empty, which is how a bare pair of quotes comes back as an empty argument.
    out.push_back(std::move(arg));
  }
  return out;
}

TEST(AppWindowCommand, QuotesOnlyWhatNeedsIt) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"--no-first-run", "--no-first-run"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\no\\spaces", "C:\\no\\spaces"},
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"a\\\\ b", "\"a\\\\ b\""},
      {"--app=http://127.0.0.1:49152/#token=0123abcdef", "--app=http://127.0.0.1:49152/#token=0123abcdef"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoteArgument(c.in), c.want) << c.in;
    // Comparing with a one-element vector also catches an argument that falls apart into several.
    EXPECT_EQ(splitArguments(quoteArgument(c.in)), std::vector<std::string>{c.in}) << c.in;
  }
}

TEST(AppWindowCommand, EveryArgumentReadsBackAsGiven) {
  const std::string url = "http://127.0.0.1:61234/#token=9f86d081884c7d659a2feaa0c55ad015";
  // The hard case on purpose: spaces, inner quotes and a final backslash, which would turn the
  // closing quote into a literal one if it were not doubled.
  const std::string profile = "C:\\Users\\Ann \"Nan\" O'Neil\\AppData\\Local\\Kestrune Scan\\Window\\";
  const auto args = appWindowArguments(url, profile);
  EXPECT_EQ(args, (std::vector<std::string>{"--app=" + url, "--user-data-dir=" + profile, "--window-size=1280,820",
                                            "--no-first-run", "--no-default-browser-check"}));
  const std::string program = "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe";
  const std::string line = commandLine(program, args);
  const std::string head = "\"" + program + "\" ";
  // This has to be an ASSERT: the substr below cuts off head.size() characters, and would throw on
  // a shorter line.
  ASSERT_TRUE(line.starts_with(head)) << line;
  EXPECT_EQ(splitArguments(std::string_view(line).substr(head.size())), args) << line;
}

TEST(AppWindowCommand, NoProfileFolderMeansNoProfileArgument) {
  const auto args = appWindowArguments("http://127.0.0.1:1/", "");
  for (const auto& a : args) EXPECT_FALSE(a.starts_with("--user-data-dir")) << a;
  EXPECT_EQ(args.front(), "--app=http://127.0.0.1:1/");
}

TEST(AppWindowCommand, EdgeIsLookedForWhereItIsRegisteredThenInstalled) {
  // The registered path loses its surrounding quotes, and a folder gives the same form of path
  // with or without a final backslash.
  EXPECT_EQ(edgeCandidates("\"C:\\Edge Here\\msedge.exe\"", "", "C:\\Program Files (x86)\\", "C:\\Program Files"),
            (std::vector<std::string>{"C:\\Edge Here\\msedge.exe",
                                      "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
                                      "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe"}));
  // The same place registered twice is tried once; nothing known, nothing tried.
  const std::string edge = "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe";
  // The install folder leads to this same path too, so three sources end as one candidate.
  EXPECT_EQ(edgeCandidates(edge, edge, "", "C:\\Program Files"), std::vector<std::string>{edge});
  EXPECT_TRUE(edgeCandidates("", "", "", "").empty());
}

TEST(AppWindowCommand, ProfileLivesInTheProgramsDataFolder) {
  EXPECT_EQ(appWindowProfile(""), "");
#ifdef _WIN32
  EXPECT_EQ(appWindowProfile("C:\\Users\\a\\AppData\\Local"), "C:\\Users\\a\\AppData\\Local\\Kestrune Scan\\Window");
#else
  EXPECT_EQ(appWindowProfile("/home/a/.local/share"), "/home/a/.local/share/kestrune-scan/window");
#endif
}

}  // namespace
}  // namespace ks
