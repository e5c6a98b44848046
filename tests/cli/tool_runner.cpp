/*
 * Forks and executes a program with each standard stream on a pipe, a file or one shared
 * pseudo-terminal, then serves the parent's ends from a single loop until the program is gone.
 * Whatever allocates is prepared before the fork; the child changes only its own streams, folder,
 * signals, limits and user before the exec. Each round writes input, drains output, calls the
 * caller's hook and looks for the exit or the time limit. A descriptor of -1 is closed or was
 * never used, and the rounds pass over it.
 */
#include "tool_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace vantrel::test {

namespace {

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Has no destructor: RunProgram copies and closes the two numbers itself, so a Pipe may go out of
// scope while its ends stay in use.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    // Close-on-exec leaves the program only the copies dup2 makes on 0, 1 and 2. Holding the write
    // end of its own input, it would never see that input end.
    Check(::pipe2(fds, O_CLOEXEC) == 0, "pipe");
    read = fds[0];
    write = fds[1];
  }
};

void SetNonBlocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Reads what is there; false once the other side is gone.
bool Drain(int fd, std::string& into, std::uint64_t* count = nullptr) {
  char buffer[65536];
  // Needs a non-blocking descriptor: an open but empty pipe then fails with EAGAIN, where a
  // blocking read would stall the caller's loop.
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      if (count) *count += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    return false;  // end of file, or EIO from a terminal nobody holds any more
  }
}

}  // namespace

// Throws when the setup fails; a failure in the child shows as a status: 124 for the descriptor
// limit, 125 for the user, 126 for streams or folder, 127 for the exec.
RunResult RunProgram(const std::string& program, const Launch& launch) {
  ::signal(SIGPIPE, SIG_IGN);  // the program may stop reading early
  RunResult result;

  int master = -1, slave = -1;
  if (launch.stdinTerminal || launch.stdoutTerminal || launch.stderrTerminal) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    Check(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0, "pseudo-terminal");
    slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    Check(slave >= 0, "terminal side");
    termios modes{};
    ::tcgetattr(slave, &modes);
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);  // keep typed answers out of the output
    ::tcsetattr(slave, TCSANOW, &modes);
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 24;
    ::ioctl(master, TIOCSWINSZ, &size);
  }

  int childIn = -1, parentIn = -1;
  if (!launch.inputFile.empty()) {
    childIn = ::open(launch.inputFile.c_str(), O_RDONLY | O_CLOEXEC);
    Check(childIn >= 0, "input file");
  } else if (launch.stdinTerminal) {
    childIn = slave;
  } else {
    Pipe in;
    childIn = in.read;
    parentIn = in.write;
  }
  // Made even when a terminal or file takes the stream; the spare read ends become -1 after the
  // fork, so the loop doesn't wait for them.
  Pipe out, err;
  int childOut = launch.stdoutTerminal ? slave : out.write;
  if (!launch.outputFile.empty()) {
    childOut = ::open(launch.outputFile.c_str(), O_WRONLY | O_CLOEXEC);
    Check(childOut >= 0, "output file");
  }
  const int childErr = launch.stderrTerminal ? slave : err.write;

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const auto& extra : launch.environment) env.push_back(extra);
  // These point into `env` and `args`, so neither may change once the pointers are taken.
  std::vector<char*> envp, argv;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = launch.args;
  args.insert(args.begin(), program);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string folder = launch.folder.string();

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  Check(pid >= 0, "fork");
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    if (::dup2(childIn, 0) < 0 || ::dup2(childOut, 1) < 0 || ::dup2(childErr, 2) < 0 ||
        ::chdir(folder.c_str()) != 0) {
      ::_exit(126);
    }
    // As a shell starts a program: SIGPIPE at its default, unless asked.
    ::signal(SIGPIPE, SIG_DFL);
    // An ignored signal stays ignored across execve. Coming after the default above, a SIGPIPE in
    // this list wins.
    for (const int signal : launch.ignoredSignals) ::signal(signal, SIG_IGN);
    if (launch.openFiles != 0) {
      const struct rlimit limit = {launch.openFiles, launch.openFiles};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(124);
    }
    // Groups go first: after setuid to an ordinary user the process may no longer change them.
    if (launch.user != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(launch.user) != 0 ||
                             ::setuid(launch.user) != 0)) {
      ::_exit(125);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }

  // While the parent held a write end, the reads below would never reach end of file. `slave` can
  // serve several streams but is closed once.
  if (childIn != slave) ::close(childIn);
  if (slave >= 0) ::close(slave);
  ::close(out.write);
  ::close(err.write);
  if (launch.stdoutTerminal) ::close(out.read), out.read = -1;
  if (!launch.outputFile.empty()) ::close(childOut), ::close(out.read), out.read = -1;
  if (launch.stderrTerminal) ::close(err.read), err.read = -1;

  if (master >= 0) {
    SetNonBlocking(master);
    // The text waits in the terminal until it is read. The master no longer blocks, so text it
    // can't take whole makes a short write, which throws.
    if (!launch.terminalInput.empty()) {
      Check(::write(master, launch.terminalInput.data(), launch.terminalInput.size()) ==
                static_cast<ssize_t>(launch.terminalInput.size()),
            "typing");
    }
  }
  if (parentIn >= 0) SetNonBlocking(parentIn);
  if (err.read >= 0) SetNonBlocking(err.read);
  if (out.read >= 0) SetNonBlocking(out.read);

  RunState state;
  state.pid = pid;
  std::size_t inputSent = 0;
  std::chrono::steady_clock::duration pausedAt = std::chrono::hours(24 * 365);
  if (parentIn >= 0 && launch.input.empty() && !launch.endlessInput)
    ::close(parentIn), parentIn = -1;
  int waitStatus = 0;
  bool exited = false;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    const bool held = launch.pauseFor.count() > 0 && inputSent >= launch.pauseAfter &&
                      now - start < pausedAt + launch.pauseFor;
    // Held input is left out, because a writable pipe would end the wait at once. The 3 ms limit
    // keeps the hook, the exit check and the timeout going while the streams are quiet.
    std::vector<pollfd> fds;
    if (parentIn >= 0 && !held) fds.push_back({parentIn, POLLOUT, 0});
    if (out.read >= 0) fds.push_back({out.read, POLLIN, 0});
    if (err.read >= 0) fds.push_back({err.read, POLLIN, 0});
    if (master >= 0) fds.push_back({master, POLLIN, 0});
    ::poll(fds.data(), fds.size(), 3);

    if (parentIn >= 0 && !held) {
      static const std::string filler = [] {
        std::string y;
        while (y.size() < (1u << 16)) y += "y\n";
        return y;
      }();
      const bool filling = launch.endlessInput && inputSent >= launch.input.size();
      std::size_t chunk =
          filling ? filler.size() : std::min<std::size_t>(launch.input.size() - inputSent, 1 << 16);
      // Stops exactly at the pause: with pauseAfter 1000 and 5000 bytes of input, the first chunk
      // is 1000.
      if (inputSent < launch.pauseAfter) chunk = std::min(chunk, launch.pauseAfter - inputSent);
      const char* from = filling ? filler.data() : launch.input.data() + inputSent;
      const ssize_t n = ::write(parentIn, from, chunk);
      if (n > 0 && inputSent < launch.pauseAfter &&
          inputSent + static_cast<std::size_t>(n) >= launch.pauseAfter) {
        pausedAt = now - start;
      }
      if (n > 0) inputSent += static_cast<std::size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EINTR) ||
          (inputSent == launch.input.size() && !launch.endlessInput)) {
        ::close(parentIn);
        parentIn = -1;
      }
    }
    if (out.read >= 0 &&
        (!Drain(out.read, result.out, &state.outputRead) ||
         (launch.closeOutputAfter > 0 && state.outputRead >= launch.closeOutputAfter))) {
      ::close(out.read);
      out.read = -1;
    }
    if (err.read >= 0 && !Drain(err.read, result.err)) {
      ::close(err.read);
      err.read = -1;
    }
    if (master >= 0 && !Drain(master, result.terminal) && exited) {
      ::close(master);
      master = -1;
    }

    state.inputWritten = inputSent;
    state.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    if (!exited) {
      // Runs before waitpid, so state.pid still names the unreaped child and a signal sent from
      // the hook can't hit another process.
      if (launch.tick) launch.tick(state);
      if (::waitpid(pid, &waitStatus, WNOHANG) == pid) exited = true;
      if (!exited && state.elapsed > launch.timeout) {
        ::kill(pid, SIGKILL);
        result.timedOut = true;
      }
    }
    // Output can remain in the pipes after the exit, so both must end first. The last terminal
    // read catches what was written between the drain above and waitpid.
    if (exited && out.read < 0 && err.read < 0) {
      if (master >= 0) {
        Drain(master, result.terminal);
        ::close(master);
      }
      break;
    }
  }
  if (parentIn >= 0) ::close(parentIn);
  result.inputWritten = inputSent;
  result.killed = WIFSIGNALED(waitStatus);
  // A kill for the timeout gives 128 + 9 = 137.
  result.status = result.killed ? 128 + WTERMSIG(waitStatus) : WEXITSTATUS(waitStatus);
  return result;
}

}  // namespace vantrel::test
