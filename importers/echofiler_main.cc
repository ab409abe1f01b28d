/*
 * Process entry point that runs RunEchofiler on the host platform.
 */
#include "common/run/posix_platform.h"
#include "importers/echofiler.h"

int main(int argc, char** argv) { return bbs::RunOnHost(argc, argv, bbs::RunEchofiler); }
