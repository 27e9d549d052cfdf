// skin-preview [--no-variants] [--no-minimal-fonts] SKIN OUT_DIR
//   SKIN     a skin folder (the archive's root) or a skin zip archive
//   OUT_DIR  receives one PNG per layout, variant and language, and contact-sheet.png
// Prints every error (missing image, missing glyphs, text larger than its control) and
// every layout warning. Then the same skin again with only the minimal fonts (DejaVu
// Sans, in OUT_DIR/minimal-fonts): the missing glyphs of each language; in a language
// of a script those fonts cover, each one is an error. Exits 1 when there were errors,
// 2 on bad arguments.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "MinimalFonts.h"
#include "Preview.h"
#include "platform/SkinArchive.h"

extern char** environ;

namespace {

constexpr const char* MINIMAL_PASS = "--minimal-fonts-pass";

void PrintFinding(const preview::Finding& e, const char* suffix) {
  std::printf("error: %s%s [%s%s]: %s%s\n", e.layout.c_str(), e.variant.empty() ? "" : ("@" + e.variant).c_str(),
              e.language.c_str(), e.scale == 1.0 ? "" : (", scale " + std::to_string(e.scale).substr(0, 4)).c_str(),
              e.what.c_str(), suffix);
}

// This program once more, on the same skin, with a fontconfig that knows only the
// minimal fonts (fontconfig reads its configuration once per process, so a pass of its own).
int RunMinimalPass(const std::string& skin, const std::filesystem::path& outDir, bool variants) {
  const std::filesystem::path dir = outDir / "minimal-fonts";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::string error;
  const std::filesystem::path config = preview::WriteMinimalFontConfig(dir, error);
  if (config.empty()) {
    std::printf("error: minimal fonts: %s\n", error.c_str());
    return 1;
  }
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "FONTCONFIG_FILE=", 16) != 0 && std::strncmp(*e, "FONTCONFIG_PATH=", 16) != 0)
      env.emplace_back(*e);
  env.push_back("FONTCONFIG_FILE=" + config.string());
  std::vector<std::string> args{"skin-preview", MINIMAL_PASS};
  if (!variants) args.push_back("--no-variants");
  args.push_back(skin);
  args.push_back(dir.string());
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::fflush(stdout);
  const pid_t child = fork();
  if (child < 0) {
    std::printf("error: minimal fonts: cannot start the second pass: %s\n", std::strerror(errno));
    return 1;
  }
  if (child == 0) {
    execve("/proc/self/exe", argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
    std::printf("error: minimal fonts: the second pass did not finish (status %d)\n", status);
    return 1;
  }
  return WEXITSTATUS(status);
}

}  // namespace

int main(int argc, char** argv) {
  bool variants = true, minimalFonts = true, minimalPass = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--no-variants") variants = false;
    else if (a == "--no-minimal-fonts") minimalFonts = false;
    else if (a == MINIMAL_PASS) minimalPass = true;
    else args.push_back(a);
  }
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: skin-preview [--no-variants] [--no-minimal-fonts] SKIN_FOLDER_OR_ZIP OUT_DIR\n");
    return 2;
  }
  std::filesystem::path skin = args[0];
  std::shared_ptr<const ui::ISkinSource> source;
  if (std::filesystem::is_directory(skin)) {
    source = std::make_shared<ui::FolderSkinSource>(skin);
  } else {
    std::ifstream in(skin, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in.is_open() || !platform::SkinArchive::Instance().LoadFromMemory(bytes.str())) {
      std::fprintf(stderr, "skin-preview: %s is neither a folder nor a readable zip archive\n", skin.string().c_str());
      return 2;
    }
    source = std::make_shared<ui::ArchiveSkinSource>();
  }
  preview::Options options{args[1], variants};
  if (minimalPass) {
    // Which glyphs the minimal fonts lack does not depend on the scale.
    options.scales = {1.0};
    const preview::Result r = preview::Run(source, options);
    int faults = 0;
    const std::string only = " (with " + std::string(preview::MINIMAL_FONT_FAMILY) + " only)";
    for (const preview::Finding& e : r.errors)
      if (e.what.starts_with("missing glyphs: ") && !preview::NeedsFontsOfItsOwn(e.language)) {
        PrintFinding(e, only.c_str());
        ++faults;
      }
    for (const preview::LanguageGlyphs& l : preview::MissingGlyphsByLanguage(r.errors, r.languages))
      std::printf("minimal fonts (%s): %s: %ld missing glyphs%s\n", preview::MINIMAL_FONT_FAMILY, l.language.c_str(),
                  l.missing, l.ownFonts ? " (its script needs a font of its own)" : "");
    return faults == 0 ? 0 : 1;
  }
  preview::Result r = preview::Run(source, options);
  for (const std::string& w : r.warnings) std::printf("warning: %s\n", w.c_str());
  for (const preview::Finding& e : r.errors) PrintFinding(e, "");
  std::printf("skin-preview: %zu images, %zu errors, %zu warnings; contact sheet %s\n", r.images.size(),
              r.errors.size(), r.warnings.size(), r.contactSheet.string().c_str());
  const int minimal = minimalFonts ? RunMinimalPass(skin.string(), options.outDir, variants) : 0;
  return r.errors.empty() && minimal == 0 ? 0 : 1;
}
