// Argument parsing with CLI11. It already gives the gzip habits: combined
// short flags (-dc, -kv, -lv), a short option's value attached (-T4, -S.x)
// or separate, --name=value, and "--" before names that begin with '-'.
#include "options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "report.h"
#include "vantrel/vantrel.h"

namespace vantrel::cli {

namespace {

constexpr const char* Description =
    "Packs each FILE into FILE.pak, or with -d unpacks each FILE.pak into FILE.\n"
    "With no FILE, or when FILE is -, reads standard input and writes standard output.";

constexpr const char* Footer =
    "Inputs are kept; an existing output is not replaced without -f (a terminal is\n"
    "asked). Symbolic links are followed only with -f, directories entered only\n"
    "with -r. Exit status: 0 success, 1 error, 2 warning.\n"
    "The format holds no check value: -t and -d find damage only where it breaks\n"
    "the packed data, and may restore wrong bytes without an error. Files packed\n"
    "with --check carry a CRC-32 after the data that -t and -d verify.\n"
    "Examples:\n"
    "  vantrel report.txt            creates report.txt.pak\n"
    "  vantrel -d report.txt.pak     restores report.txt\n"
    "  vantrel -lv *.pak             lists and tests packed files\n"
    "  tar c dir | vantrel > dir.tar.pak";

// Options with their value's name only: the default formatter also lists
// which options exclude each other, which crowds the help.
class HelpFormatter final : public CLI::Formatter {
 public:
  // An empty type name adds nothing, not even the space, as for the positional FILE, whose type
  // name is set to "" below.
  std::string make_option_opts(const CLI::Option* option) const override {
    const std::string type = option->get_type_name();
    return type.empty() ? std::string() : " " + type;
  }
};

// What may not appear in the suffix, which is part of a file name.
constexpr bool BackslashSeparates = std::filesystem::path::preferred_separator == L'\\';
constexpr const char* Separators = BackslashSeparates ? "/\\" : "/";
constexpr const char* SeparatorNames = BackslashSeparates ? "'/' or '\\'" : "'/'";

// CLI11's messages in the tool's own words. Its texts are matched as it
// writes them; one it writes differently passes through unchanged.
std::string OwnWords(const CLI::ParseError& error) {
  const std::string what = error.what();
  // Returns what follows the prefix, or nullopt when the message does not start with it, so that
  // an empty rest still counts as a match.
  const auto after = [&](std::string_view prefix) -> std::optional<std::string> {
    if (!what.starts_with(prefix)) return std::nullopt;
    return what.substr(prefix.size());
  };
  if (const auto rest = after("Could not convert: ")) {
    // "Could not convert: --threads = x" becomes "invalid value 'x' for --threads"; the 3 skips "
    // = ". Without that separator the message falls through to the tests below.
    const std::size_t equals = rest->find(" = ");
    if (equals != std::string::npos) {
      return "invalid value '" + rest->substr(equals + 3) + "' for " + rest->substr(0, equals);
    }
  }
  for (const std::string_view prefix : {"The following argument was not expected: ",
                                        "The following arguments were not expected: "}) {
    if (const auto args = after(prefix)) {
      // When several arguments are listed, the first one alone decides between the two wordings.
      return (args->starts_with("-") ? "unknown option " : "unexpected argument ") + *args;
    }
  }
  const std::size_t colon = what.find(": ");
  // All three marks must be there, and " required " only after the colon: "--suffix: 1 required
  // SUF missing" becomes "--suffix needs a value".
  if (colon != std::string::npos && what.ends_with(" missing") &&
      what.find(" required ", colon) != std::string::npos) {
    return what.substr(0, colon) + " needs a value";
  }
  const std::size_t excludes = what.find(" excludes ");
  // The first space must be the one that begins " excludes ", so a single word stands before it.
  // "--keep excludes --rm" becomes "--keep and --rm cannot be used together"; the 10 is the length
  // of " excludes ".
  if (excludes != std::string::npos && what.find(' ') == excludes) {
    return what.substr(0, excludes) + " and " + what.substr(excludes + 10) +
           " cannot be used together";
  }
  return what;
}

std::string VersionText() {
  // Adjacent literals are joined when compiled, so each VANTREL_ macro used here must expand to a
  // string literal.
  std::string text = std::string("vantrel ") + Version() + "\n";
  text += "Built with " VANTREL_BUILT_WITH "; features: " VANTREL_FEATURES ".\n";
  text += VANTREL_COPYRIGHT ".\nMIT License: free to use, change and share, without warranty.\n";
  return text;
}

// CLI11 reads "-0" and "-10" as negative numbers, that is as file names,
// and "-d0" as -d and "-0". Only -1 to -9 are levels: any other digit, or
// digits in a row, where short options are read is refused, naming what was
// given.
std::optional<std::string> BadLevel(int argc, char** argv) {
  const std::string_view takesValue = "oST";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    if (arg == "--output" || arg == "--suffix" || arg == "--threads") {
      ++i;  // its value may be anything
      continue;
    }
    if (arg.size() < 2 || arg[0] != '-' || arg[1] == '-') continue;
    for (std::size_t at = 1; at < arg.size(); ++at) {
      if (takesValue.find(arg[at]) != std::string_view::npos) {
        if (at + 1 == arg.size()) ++i;  // the value is the next argument
        break;
      }
      if (arg[at] < '0' || arg[at] > '9') continue;
      std::size_t end = at + 1;
      while (end < arg.size() && arg[end] >= '0' && arg[end] <= '9') ++end;
      if (arg[at] == '0' || end > at + 1) return "-" + std::string(arg.substr(at, end - at));
    }
  }
  return std::nullopt;
}

// The help or the version, checked to the end: a full disk or a closed
// pipe is an error, as for any output.
int Print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  const std::string failure = StandardOutputFailure();
  if (failure.empty()) return 0;
  std::fputs(MessageLine(StdoutLabel, failure).c_str(), stderr);
  return 1;
}

// The program's own name, without its folder and ".exe": "unvantrel"
// unpacks, "vantrelcat" unpacks to standard output.
std::string ProgramName(const char* argv0) {
  std::string name = argv0 ? argv0 : "";
  const std::size_t slash = name.find_last_of(Separators);
  if (slash != std::string::npos) name.erase(0, slash + 1);
  if (name.size() > 4) {
    std::string end = name.substr(name.size() - 4);
    std::transform(end.begin(), end.end(), end.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (end == ".exe") name.resize(name.size() - 4);
  }
  return name;
}

// Only prints; the caller still has to return the exit status 1.
void UsageError(const std::string& message) {
  std::fprintf(stderr, "vantrel: %s\nTry 'vantrel --help' for more information.\n",
               message.c_str());
}

}  // namespace

std::variant<CommandLine, int> ParseCommandLine(int argc, char** argv) {
  CommandLine cl;
  CLI::App app{Description, "vantrel"};
  app.footer(Footer);
  auto formatter = std::make_shared<HelpFormatter>();
  formatter->column_width(22);
  app.formatter(formatter);
  // A repeated option means its last value, as in the other packers.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // The same options everywhere: on Windows "/d" would be taken for -d, and a
  // name that begins with '/' for an unknown option.
  app.allow_windows_style_options(false);
  app.set_help_flag("-h,--help", "show this help and exit");
  app.set_version_flag("-V,--version", VersionText(), "show the version and exit");

  bool pack = false, unpack = false, test = false, list = false;
  bool keep = false, progress = false, noProgress = false;
  auto* packFlag = app.add_flag("-z,--compress", pack, "pack (the default)");
  auto* unpackFlag = app.add_flag("-d,--decompress,--uncompress", unpack, "unpack");
  auto* testFlag = app.add_flag("-t,--test", test, "test packed files (see below)");
  auto* listFlag = app.add_flag("-l,--list", list, "list sizes and ratios; with -v also test");
  auto* stdoutFlag =
      app.add_flag("-c,--stdout,--to-stdout", cl.toStdout, "write to standard output");
  auto* outputOpt =
      app.add_option("-o,--output", cl.output, "write the output of one input to FILE")
          ->type_name("FILE");
  app.add_option("-S,--suffix", cl.suffix, "suffix of packed files (default .pak)")
      ->type_name("SUF");
  app.add_flag("--check", cl.check,
               "append a check value (CRC-32) after the packed data; -d and -t verify it");
  auto* keepFlag = app.add_flag("-k,--keep", keep, "keep the inputs (the default)");
  auto* rmFlag =
      app.add_flag("--rm", cl.removeInput, "remove each input once its output is complete");
  app.add_flag("--sync", cl.sync, "flush every output to the disk before going on");
  app.add_flag("-f,--force", cl.force,
               "replace outputs, follow links, allow packed data on a terminal");
  auto* recursiveFlag = app.add_flag("-r,--recursive", cl.recursive, "enter directories");
  auto* verboseFlag = app.add_flag("-v,--verbose", cl.verbose, "report each file");
  auto* quietFlag = app.add_flag("-q,--quiet", cl.quiet, "report no warnings");
  auto* threadsOpt = app.add_option("-T,--threads", cl.threads,
                                    "N threads in all: files at once, and inside a large file; 0: "
                                    "one per core, up to 8 (the default, unless VANTREL_THREADS "
                                    "says)")
                         ->type_name("N");
  auto* progressFlag =
      app.add_flag("--progress", progress, "show progress, also when not on a terminal");
  auto* noProgressFlag = app.add_flag("--no-progress", noProgress, "never show progress");
  // Levels in gzip's habit, the last one given counting: -9 (--best) is the
  // best encoder, -1 to -8 (--fast) the standard one.
  // -2 to -8 are one hidden flag: every option added costs CLI11 a look at
  // all the others, and seven of them were a sixth of the start.
  bool best = false, fast = false, otherLevel = false;
  auto* bestFlag =
      app.add_flag("-9,--best", best, "pack smaller, more slowly (same format, other bytes)");
  const CLI::Option* standardFlags[] = {
      app.add_flag("-1,--fast", fast, "pack with the standard encoder (the default; also -2..-8)"),
      app.add_flag("-2,-3,-4,-5,-6,-7,-8", otherLevel)->group("")};
  app.add_option("FILE", cl.inputs, "files to process; - is standard input")->type_name("");

  packFlag->excludes(unpackFlag)->excludes(testFlag)->excludes(listFlag);
  unpackFlag->excludes(listFlag);  // -dt tests, as gzip's does
  testFlag->excludes(listFlag);
  keepFlag->excludes(rmFlag);
  verboseFlag->excludes(quietFlag);
  progressFlag->excludes(noProgressFlag);
  outputOpt->excludes(stdoutFlag)->excludes(testFlag)->excludes(listFlag)->excludes(recursiveFlag);

  if (const auto level = BadLevel(argc, argv)) {
    UsageError("invalid level " + *level + "; the levels are -1 to -9");
    return 1;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    return Print(app.help());
  } catch (const CLI::CallForVersion&) {
    return Print(VersionText());
  } catch (const CLI::ParseError& e) {
    UsageError(OwnWords(e));
    return 1;
  }

  for (const CLI::Option* option : app.parse_order()) {
    if (option == bestFlag) {
      cl.encoder = Encoder::Best;
    } else if (std::find(std::begin(standardFlags), std::end(standardFlags), option) !=
               std::end(standardFlags)) {
      cl.encoder = Encoder::Standard;
    }
  }
  // Under its other names the program unpacks unless another mode is asked for.
  const std::string program = ProgramName(argc > 0 ? argv[0] : nullptr);
  const bool asCat = program == "vantrelcat";
  if ((asCat || program == "unvantrel") && !pack && !test && !list) unpack = true;
  if (asCat && !cl.output) cl.toStdout = true;
  // The environment's default for -T, which -T itself overrides.
  if (threadsOpt->count() == 0) {
    if (const char* value = std::getenv(ThreadsVariable); value && *value) {
      const std::string_view text = value;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), cl.threads);
      if (error != std::errc() || end != text.data() + text.size()) {
        UsageError("invalid value '" + std::string(text) + "' for " + ThreadsVariable);
        return 1;
      }
    }
  }
  if (unpack) cl.mode = Mode::Unpack;
  if (test) cl.mode = Mode::Test;
  if (list) cl.mode = Mode::List;
  if (progress) cl.progress = ProgressMode::On;
  if (noProgress) cl.progress = ProgressMode::Off;
  if (cl.inputs.empty()) cl.inputs.push_back(StandardInputName);

  if (cl.suffix.empty() || cl.suffix.find_first_of(Separators) != std::string::npos) {
    UsageError(std::string("the suffix must be a non-empty name without ") + SeparatorNames);
    return 1;
  }
  if (cl.output && cl.inputs.size() != 1) {
    UsageError("--output names the output of a single input");
    return 1;
  }
  if (cl.output && cl.output->empty()) {
    UsageError("--output needs a file name");
    return 1;
  }
  return cl;
}

}  // namespace vantrel::cli
