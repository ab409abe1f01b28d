#include "importers/echo_import.h"

#include "common/screens.h"

namespace bbs {

void ImportEchoListing(Session& session, ImportRun& /*run*/, std::int64_t base,
                       const FileBaseRecord& record) {
  if (record.is_cd_rom()) return;
  // The listing import comes next; for now the base is only announced.
  ShowAreaLine(session.console, base, record.name(), " --  Importing...", kLightBlue);
  session.console.WriteLine();
}

}  // namespace bbs
