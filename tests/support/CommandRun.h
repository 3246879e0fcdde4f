// A shell command line run to its end with its standard output collected, for tests that
// drive the built tools and efihost as a user would.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

struct CommandRun {
  int ExitCode;     // -1 when the command could not be started or did not exit by itself
  std::string Out;  // standard output, and whatever the command line redirects into it
};

inline CommandRun RunCommand(const std::string &CommandLine) {
  CommandRun Result{-1, ""};
  FILE *Pipe = popen(CommandLine.c_str(), "r");
  if (Pipe == nullptr) return Result;
  char Buffer[4096];
  for (size_t Got; (Got = std::fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0;) Result.Out.append(Buffer, Got);
  int Status = pclose(Pipe);
  if (Status != -1 && WIFEXITED(Status)) Result.ExitCode = WEXITSTATUS(Status);
  return Result;
}
