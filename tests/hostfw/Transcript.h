// Checks on what efihost printed: parts that must appear in a given order.
#pragma once

#include <string>
#include <vector>

// The offset just after the last of Parts when Text holds each of them in order, each after
// the one before; else npos, with Missing the first part not found.
inline size_t FindInOrder(const std::string &Text, const std::vector<std::string> &Parts, std::string &Missing) {
  size_t At = 0;
  for (const std::string &Part : Parts) {
    size_t Found = Text.find(Part, At);
    if (Found == std::string::npos) {
      Missing = Part;
      return std::string::npos;
    }
    At = Found + Part.size();
  }
  return At;
}
