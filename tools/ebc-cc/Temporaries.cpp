#include "tools/ebc-cc/Temporaries.h"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace ebccc {
namespace {

// What the handler needs, kept in static storage it can read without allocating. One
// folder at a time: a compilation makes one.
char ActiveFolder[4096];
volatile sig_atomic_t FolderActive = 0;
volatile pid_t FrontEnd = 0;

const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE};

// Only calls that are safe in a signal handler, short of readdir, which the folder's
// removal cannot do without; the process is about to die in any case.
void RemoveActiveFolder() {
  if (!FolderActive) return;
  FolderActive = 0;
  if (DIR *Folder = opendir(ActiveFolder)) {
    char Path[sizeof(ActiveFolder) + 256];
    while (dirent *Entry = readdir(Folder)) {
      if (std::strcmp(Entry->d_name, ".") == 0 || std::strcmp(Entry->d_name, "..") == 0) continue;
      size_t Length = std::strlen(ActiveFolder);
      std::memcpy(Path, ActiveFolder, Length);
      Path[Length] = '/';
      std::strncpy(Path + Length + 1, Entry->d_name, sizeof(Path) - Length - 2);
      Path[sizeof(Path) - 1] = 0;
      unlink(Path);
    }
    closedir(Folder);
  }
  rmdir(ActiveFolder);
}

void OnSignal(int Signal) {
  if (pid_t Child = FrontEnd; Child > 0) {
    kill(Child, SIGKILL);
    while (waitpid(Child, nullptr, 0) < 0 && errno == EINTR) {}
  }
  RemoveActiveFolder();
  signal(Signal, SIG_DFL);
  raise(Signal);
}

void InstallHandlers() {
  // A stack of its own, so that a crash from stack exhaustion still cleans up.
  static std::vector<char> AlternateStack(size_t{64} << 10);
  stack_t Stack{};
  Stack.ss_sp = AlternateStack.data();
  Stack.ss_size = AlternateStack.size();
  sigaltstack(&Stack, nullptr);
  struct sigaction Action {};
  Action.sa_handler = OnSignal;
  Action.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&Action.sa_mask);
  for (int Signal : kCleanupSignals) sigaddset(&Action.sa_mask, Signal);
  for (int Signal : kCleanupSignals) {
    struct sigaction Old {};
    sigaction(Signal, nullptr, &Old);
    if (Old.sa_handler != SIG_IGN) sigaction(Signal, &Action, nullptr);
  }
}

}  // namespace

TemporaryFolder::TemporaryFolder() {
  const char *Base = std::getenv("TMPDIR");
  std::string Template = std::string(Base != nullptr && *Base != 0 ? Base : "/tmp") + "/ebc-cc-XXXXXX";
  if (Template.size() >= sizeof(ActiveFolder)) {
    Reason = "the temporary folder's name is too long: " + Template;
    return;
  }
  if (mkdtemp(Template.data()) == nullptr) {
    Reason = "cannot create a temporary folder " + Template + ": " + std::strerror(errno);
    return;
  }
  FolderPath = Template;
  static bool Installed = (InstallHandlers(), true);
  (void)Installed;
  std::memcpy(ActiveFolder, FolderPath.c_str(), FolderPath.size() + 1);
  FolderActive = 1;
}

TemporaryFolder::~TemporaryFolder() {
  if (FolderPath.empty()) return;
  FolderActive = 0;
  std::error_code Ignored;
  std::filesystem::remove_all(FolderPath, Ignored);
}

void NoteFrontEnd(pid_t Child) { FrontEnd = Child; }

}  // namespace ebccc
