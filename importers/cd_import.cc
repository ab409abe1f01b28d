#include "importers/cd_import.h"

#include "common/screens.h"

namespace bbs {

void ImportCdListing(Session& session, ImportRun& /*run*/, std::int64_t base,
                     const FileBaseRecord& record) {
  // The listing import comes next; for now the base is only announced.
  ShowAreaLine(session.console, base, record.name(), " --  Importing...", kLightBlue);
  session.console.SetColour(kDarkGrey);
  session.console.WriteLine(" Done.");
}

}  // namespace bbs
