/*
 * Runs the shelver as a program: main passes RunShelver to RunOnHost.
 */
#include "common/posix_platform.h"
#include "toggler/shelver.h"

int main(int argc, char** argv) { return bbs::RunOnHost(argc, argv, bbs::RunShelver); }
