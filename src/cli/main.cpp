// Process entry: the command line when options are given, else the window.
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (ks::isCLI(args)) return ks::runCLI(args, std::cout, std::cerr);
  // The window face is not built yet: show how to use the command line.
  std::cout << ks::usageText();
  return 0;
}
