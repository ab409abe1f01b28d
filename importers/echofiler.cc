/*
 * Binds the shared importer run to ECHOFILER's profile and its per-base step.
 */
#include "importers/echofiler.h"

#include "importers/echo_import.h"
#include "importers/importer.h"

namespace bbs {

int RunEchofiler(Platform& platform, const Arguments& arguments) {
  return RunImporterProgram(platform, arguments, kEchofilerProfile, ImportEchoListing);
}

}  // namespace bbs
