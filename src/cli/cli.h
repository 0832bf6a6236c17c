// The windowless face: one scan driven by command-line options, a printed
// summary, the requested reports and an exit code (0 done, 1 failed or
// stopped early or a report not saved, 2 bad options). Runs on the main
// thread; the only asynchronous inputs are signals: Ctrl+C stops the scan,
// or the reports at once while they are written; SIGTERM and SIGHUP end the
// run without leaving temporary files (see platform/interrupt.h). Text from
// the disk or the command line reaches the terminal with its control
// characters escaped.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "scan/result.h"

namespace ks {

// Whether the arguments (after the program name) select the command line:
// any argument that begins with "-", or is exactly "/?".
bool isCLI(const std::vector<std::string>& args);

// The saved scan to open in the window: the file of arguments that are
// "-load FILE" and nothing else (any report, -save or -q keeps the command
// line, which reads the file itself).
std::optional<std::string> windowLoad(const std::vector<std::string>& args);

// Runs the command-line mode; `out` gets normal output, `err` errors.
int runCLI(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The usage text, every line ended.
std::string usageText();

// The summary of a finished scan.
void cliSummary(std::ostream& out, const Result& r);

}  // namespace ks
