#include "importers/echofiler.h"

#include "common/options.h"
#include "importers/echo_import.h"
#include "importers/importer.h"

namespace bbs {

int RunEchofiler(Platform& platform, const Arguments& arguments) {
  CommandLine command = ParseLeadingOptions(arguments, kStandardOptions);
  if (auto answered = AnswerStandardOptions(platform, command, "echofiler", [](Console& console) {
        ShowBanner(console, Program::kEchofiler);
        ShowImporterUsage(console, Program::kEchofiler);
      })) {
    return *answered;
  }
  return RunProgram(platform, [&](Session& session) {
    RunImporter(session, command.parameters, Program::kEchofiler, ImportEchoListing);
  });
}

}  // namespace bbs
