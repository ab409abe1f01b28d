#include "importers/romfiler.h"

#include "common/options.h"
#include "importers/cd_import.h"
#include "importers/importer.h"

namespace bbs {

int RunRomfiler(Platform& platform, const Arguments& arguments) {
  CommandLine command = ParseLeadingOptions(arguments, kStandardOptions);
  if (auto answered = AnswerStandardOptions(platform, command, "romfiler", [](Console& console) {
        ShowBanner(console, Program::kRomfiler);
        ShowImporterUsage(console, Program::kRomfiler);
      })) {
    return *answered;
  }
  return RunProgram(platform, [&](Session& session) {
    RunImporter(session, command.parameters, Program::kRomfiler, ImportCdListing);
  });
}

}  // namespace bbs
