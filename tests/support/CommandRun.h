// A shell command line run to its end with its standard output collected, for tests that
// drive the built tools and efihost as a user would.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

extern char **environ;

struct CommandRun {
  int ExitCode;     // -1 when the command could not be started or did not exit by itself
  std::string Out;  // standard output, and whatever the command line redirects into it
  std::string Err;  // standard error, when the run collects it
};

struct CommandStreams {
  std::optional<std::string> Input;  // the command's standard input; without it, the test's
  bool CollectErr = false;           // without it, standard error goes where the test's goes
};

namespace command_run_detail {

using File = std::unique_ptr<FILE, int (*)(FILE *)>;

// tmpfile() unlinks the file as it makes it, so a run leaves nothing in the file system
// whatever becomes of the test.
inline File Anonymous() { return File(std::tmpfile(), &std::fclose); }

inline std::string ReadFrom(FILE *Stream) {
  std::string Text;
  std::rewind(Stream);
  char Buffer[4096];
  for (size_t Got; (Got = std::fread(Buffer, 1, sizeof(Buffer), Stream)) > 0;) Text.append(Buffer, Got);
  return Text;
}

}  // namespace command_run_detail

inline CommandRun RunCommand(const std::string &CommandLine, const CommandStreams &Streams = {}) {
  using namespace command_run_detail;
  CommandRun Result{-1, "", ""};
  File In(nullptr, &std::fclose), Out = Anonymous(), Err(nullptr, &std::fclose);
  if (Streams.Input) {
    In = Anonymous();
    if (!In || std::fwrite(Streams.Input->data(), 1, Streams.Input->size(), In.get()) != Streams.Input->size() ||
        std::fflush(In.get()) != 0)
      return Result;
    std::rewind(In.get());
  }
  if (Streams.CollectErr && !(Err = Anonymous())) return Result;
  if (!Out) return Result;

  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  if (In) posix_spawn_file_actions_adddup2(&Actions, fileno(In.get()), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&Actions, fileno(Out.get()), STDOUT_FILENO);
  if (Err) posix_spawn_file_actions_adddup2(&Actions, fileno(Err.get()), STDERR_FILENO);
  std::string Shell = "/bin/sh", Flag = "-c", Line = CommandLine;
  char *Arguments[] = {Shell.data(), Flag.data(), Line.data(), nullptr};
  pid_t Child;
  int Started = posix_spawn(&Child, "/bin/sh", &Actions, nullptr, Arguments, environ);
  posix_spawn_file_actions_destroy(&Actions);
  if (Started != 0) return Result;
  int Status;
  while (waitpid(Child, &Status, 0) == -1) {
    if (errno != EINTR) return Result;
  }
  if (WIFEXITED(Status)) Result.ExitCode = WEXITSTATUS(Status);
  Result.Out = ReadFrom(Out.get());
  if (Err) Result.Err = ReadFrom(Err.get());
  return Result;
}
