/*
 * Parses the command line, runs either the listing or the record dump, and makes an exit code of
 * whatever is thrown on the way. No exception leaves RunBbsdump by way of the parsing or the work.
 */
#include "tools/bbsdump/dump_run.h"

#include <new>

#include "common/host/failure.h"
#include "tools/bbsdump/dump.h"
#include "tools/bbsdump/dump_console.h"
#include "tools/bbsdump/dump_options.h"
#include "tools/bbsdump/exit_codes.h"
#include "tools/bbsdump/files_bbs.h"

namespace bbs {

int RunBbsdump(Platform& platform, const Arguments& arguments) {
  try {
    const DumpOptions options = ParseDumpCommandLine(platform, arguments);
    return options.listing ? WriteFilesBbs(platform, options) : DumpRecords(platform, options);
  } catch (const RunEnded& end) {
    // Whoever throws RunEnded has written its text already, so only the code is passed on.
    return end.exit_code;
  } catch (const IoFailure& failure) {
    std::string text = failure.file ? failure.file->dos_path + ": " : std::string();
    Complain(platform,
             text + FailureWords(failure.number, failure.file ? failure.file->host_error : 0));
  } catch (const std::bad_alloc&) {
    Complain(platform, "out of memory");
  } catch (...) {
    Complain(platform, "an unexpected failure");
  }
  // Reached only from the handlers above that wrote a message.
  return kDumpExitUnreadable;
}

}  // namespace bbs
