/*
 * Runs SHELVER through RunOnHost, whose return value becomes the exit status.
 */
#include "common/run/posix_platform.h"
#include "shelver/shelver.h"

int main(int argc, char** argv) { return bbs::RunOnHost(argc, argv, bbs::RunShelver); }
