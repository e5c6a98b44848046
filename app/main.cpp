// vantrel-demo: the desktop window. Starts the platform, creates the main
// form, hands it the files named on the command line, and runs the message
// loop until the window is closed.
#include <vantrel/vantrel.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "main_form.h"
#include "platform.h"

namespace {

constexpr const char* Help =
    "Usage: vantrel-demo [FILE...]\n"
    "Opens the window \"Vantrel Demo\". Each FILE is handled in turn once the\n"
    "window shows: a .pak file is unpacked into a .upk file beside it, any\n"
    "other file is packed into a .pak file beside it.\n"
    "\n"
    "  --help        print this help and exit\n"
    "  --version     print the version and exit\n"
#ifdef _WIN32
    "  --register    make vantrel-demo open .pak files for this user\n"
    "  --unregister  undo --register\n"
#endif
    "  --            the arguments after it are files, even those that begin with -\n";

int Usage(const std::string& what) {
  vantrel::app::platform::AttachConsoleOutput();
  std::fprintf(stderr, "vantrel-demo: %s\nTry 'vantrel-demo --help'.\n", what.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vantrel::app;
  // Before the platform starts, so that these need no display.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") {
      platform::AttachConsoleOutput();
      std::fputs(Help, stdout);
      return 0;
    }
    if (arg == "--version") {
      platform::AttachConsoleOutput();
      std::printf("vantrel-demo %s\n", vantrel::Version());
      return 0;
    }
#ifdef _WIN32
    if (arg == "--register" || arg == "--unregister") {
      platform::AttachConsoleOutput();
      return platform::RegisterFileType(arg == "--register") ? 0 : 1;
    }
#endif
    if (arg.starts_with("--")) return Usage("unknown option " + std::string(arg));
  }

  std::unique_ptr<platform::Application> app = platform::StartApplication(argc, argv);
  // What is left once the platform took its own options.
  std::vector<std::string> files;
  bool onlyFiles = false;
  for (const std::string& arg : platform::Arguments(argc, argv)) {
    if (!onlyFiles && arg == "--") {
      onlyFiles = true;
    } else if (!onlyFiles && arg.size() > 1 && arg[0] == '-') {
      return Usage("unknown option " + arg);
    } else {
      files.push_back(platform::AbsolutePath(arg));
    }
  }

  NewMainForm(MainForm, nullptr);
  MainForm->OpenFiles(files);
  app->Run();  // releases the window, and with it the form and its dialog
  MainForm = nullptr;
  return 0;
}
