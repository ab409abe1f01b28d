/*
 * Hands the process's arguments and PACKER's entry function to the host runner.
 */
#include "common/run/posix_platform.h"
#include "packer/packer.h"

int main(int argc, char** argv) { return bbs::RunOnHost(argc, argv, bbs::RunPacker); }
