// vantrel-demo: the desktop window. Starts the platform, creates the main
// form, and runs the message loop until the window is closed.
#include "main_form.h"
#include "platform.h"

int main(int argc, char** argv) {
  using namespace vantrel::app;
  std::unique_ptr<platform::Application> app = platform::StartApplication(argc, argv);
  NewMainForm(MainForm, nullptr);
  app->Run();  // releases the window, and with it the form and its dialog
  MainForm = nullptr;
  return 0;
}
