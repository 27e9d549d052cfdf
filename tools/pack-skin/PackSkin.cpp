// pack-skin: writes a copy of a built Setup that carries another skin archive.
//   pack-skin <Setup> <skin.zip> <output>
// The archive is appended after the program (archive bytes, magic, length); an
// archive that an earlier packing appended is replaced, not stacked.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/SkinArchive.h"

namespace {

bool ReadAll(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: pack-skin <Setup> <skin.zip> <output>\n";
    return 2;
  }
  std::string program, archive;
  if (!ReadAll(argv[1], program)) {
    std::cerr << "pack-skin: cannot read " << argv[1] << "\n";
    return 1;
  }
  if (!ReadAll(argv[2], archive)) {
    std::cerr << "pack-skin: cannot read " << argv[2] << "\n";
    return 1;
  }
  platform::SkinArchive check;
  if (!check.LoadFromMemory(archive)) {
    std::cerr << "pack-skin: " << argv[2] << " is not a readable zip archive\n";
    return 1;
  }
  if (!check.ReadFile("configure/configure.xml"))
    std::cerr << "pack-skin: warning: the archive has no configure/configure.xml\n";
  if (auto old = platform::ReadAppendedSkin(argv[1]))
    program.resize(program.size() - old->size() - platform::SKIN_TRAILER_SIZE);

  // Written beside the target and renamed, so a failed write never leaves half a program.
  std::string tmp = std::string(argv[3]) + ".part";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << program << archive << platform::SkinTrailer(archive.size());
    if (!out.flush()) {
      std::cerr << "pack-skin: cannot write " << tmp << "\n";
      std::remove(tmp.c_str());
      return 1;
    }
  }
  ::chmod(tmp.c_str(), 0755);
  if (std::rename(tmp.c_str(), argv[3]) != 0) {
    std::cerr << "pack-skin: cannot write " << argv[3] << "\n";
    std::remove(tmp.c_str());
    return 1;
  }
  return 0;
}
