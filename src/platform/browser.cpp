/*
 * Builds the text needed to start Edge: the paths where its executable may be, and a single
 * command line that Windows parsing splits back into the intended arguments. The arguments from
 * appWindowArguments are raw; commandLine quotes each one through quoteArgument, so quoting them
 * beforehand would put literal quotes into them. The functions only work on strings and look at
 * neither registry nor disk.
 */
#include "platform/browser.h"

namespace ks::browser_detail {

std::string quoteArgument(std::string_view arg) {
  // An empty argument goes on to become a pair of quotes, or it would vanish from the command
  // line.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  // Backslashes read but not yet written, as what follows decides their number: two before a quote
  // become five, two before a letter stay two, two at the end become four.
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them: then each is
    // doubled and the quote itself escaped.
    out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
    slashes = 0;
    out += c;
  }
  // Before the closing quote too.
  out.append(slashes * 2, '\\');
  out += '"';
  return out;
}

std::vector<std::string> appWindowArguments(std::string_view url, std::string_view profileFolder) {
  std::vector<std::string> args = {"--app=" + std::string(url)};
  // Without a folder of its own the window would join the user's profile.
  if (!profileFolder.empty()) args.push_back("--user-data-dir=" + std::string(profileFolder));
  args.insert(args.end(), {"--window-size=1280,820", "--no-first-run", "--no-default-browser-check"});
  return args;
}

std::string commandLine(std::string_view program, const std::vector<std::string>& args) {
  std::string out = "\"" + std::string(program) + "\"";
  for (const auto& a : args) {
    out += ' ';
    out += quoteArgument(a);
  }
  return out;
}

namespace {

std::string unquoted(std::string_view path) {
  while (!path.empty() && (path.front() == ' ' || path.front() == '"')) path.remove_prefix(1);
  while (!path.empty() && (path.back() == ' ' || path.back() == '"')) path.remove_suffix(1);
  return std::string(path);
}

}  // namespace

std::vector<std::string> edgeCandidates(std::string_view userAppPath, std::string_view machineAppPath,
                                        std::string_view programFilesX86, std::string_view programFiles) {
  std::vector<std::string> out;
  auto add = [&](std::string path) {
    if (path.empty()) return;
    for (const auto& p : out)
      if (p == path) return;
    out.push_back(std::move(path));
  };
  add(unquoted(userAppPath));
  add(unquoted(machineAppPath));
  for (std::string_view base : {programFilesX86, programFiles}) {
    std::string b = unquoted(base);
    // An unset folder is skipped, or the suffix alone would become a candidate.
    if (b.empty()) continue;
    while (!b.empty() && (b.back() == '\\' || b.back() == '/')) b.pop_back();
    add(b + "\\Microsoft\\Edge\\Application\\msedge.exe");
  }
  return out;
}

}  // namespace ks::browser_detail
