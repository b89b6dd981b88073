// A receiver of the talkative kind, made from a recorded receiver's own sentences: twenty a
// second, the log's short sentences in turn and, at place `ggaAt` of each second, its GGAs with a
// fix in turn. Written as a log for the simulated receiver to replay every 50 ms.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "position/dialogue.h"
#include "position/position.h"

namespace testsupport {

// Writes ten seconds of it to `path`; returns the first GGA (the whole line), or "" when the
// recorded log has no GGA with a fix or no short sentences.
inline std::string TalkativeLog(const std::string& recorded, int ggaAt, const std::string& path) {
  std::ifstream in(recorded);
  std::vector<std::string> fixes;
  std::vector<std::string> others;
  for (std::string l; std::getline(in, l);) {
    while (!l.empty() && (l.back() == '\r' || l.back() == '\n'))
      l.pop_back();
    const std::size_t star = l.find('*');
    if (l.empty() || l[0] != '$' || star == std::string::npos)
      continue;
    if (fixloc::IsGgaAddress(l) && fixloc::GgaHasFix(l.substr(0, star + 1)))
      fixes.push_back(l);
    else if (!fixloc::IsGgaAddress(l) && l.size() <= 44)  // 20 of them fit into a second
      others.push_back(l);
  }
  if (fixes.empty() || others.empty())
    return "";
  std::ofstream out(path);
  std::size_t next = 0;
  for (std::size_t second = 0; second < 10; ++second) {
    for (int i = 0; i < 20; ++i)
      out << (i == ggaAt ? fixes[second % fixes.size()] : others[next++ % others.size()]) << "\r\n";
  }
  return fixes.front();
}

}  // namespace testsupport
