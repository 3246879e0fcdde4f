// The folder of a compilation's temporary files, and the front end's process, cleaned up
// however the compilation ends: normally, by an error, by SIGINT, SIGTERM or SIGHUP, by an
// abort or a crash of ebc-cc, or when the front end itself crashes.
//
// The folder is made in $TMPDIR (else /tmp), private to this run; everything in it goes
// with it, including what a crashed front end leaves beside its output. On a signal the
// handler stops the front end, removes the folder and dies of the same signal.
#pragma once

#include <sys/types.h>

#include <string>

namespace ebccc {

class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder &) = delete;
  TemporaryFolder &operator=(const TemporaryFolder &) = delete;
  // Empty when the folder could not be made; then Error says why.
  const std::string &Path() const { return FolderPath; }
  const std::string &Error() const { return Reason; }

 private:
  std::string FolderPath;
  std::string Reason;
};

// The front end's process while it runs (0 when none), stopped by the signal handler.
void NoteFrontEnd(pid_t Child);

}  // namespace ebccc
