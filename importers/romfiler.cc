/*
 * Runs the shared importer program with ROMFILER's profile and ImportCdListing as its arguments.
 */
#include "importers/romfiler.h"

#include "importers/cd_import.h"
#include "importers/importer.h"

namespace bbs {

int RunRomfiler(Platform& platform, const Arguments& arguments) {
  return RunImporterProgram(platform, arguments, kRomfilerProfile, ImportCdListing);
}

}  // namespace bbs
