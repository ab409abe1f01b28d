#pragma once

// The real platform for main(): the POSIX host, the console on the controlling terminal (else
// standard error), standard output, and Ctrl-C as Ctrl-Break.

#include "common/run/program.h"

namespace bbs {

using ProgramRun = int (*)(Platform& platform, const Arguments& arguments);

// Builds the real platform, runs the program with argv[1..] as its parameters and gives the
// exit code.
int RunOnHost(int argc, char** argv, ProgramRun run);
// The same on a given host in place of the POSIX one: the tests' builds of the programs pass one
// that forwards to PosixHost and can hold a run at a chosen file operation.
int RunOnHost(int argc, char** argv, ProgramRun run, Host& host);

}  // namespace bbs
