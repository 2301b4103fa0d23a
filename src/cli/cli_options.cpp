/*
 * Binds the command-line options to a CliOptions, checks that they make sense together, and turns
 * them into the filter settings and keep choices that the find and the file actions take.
 * DefineOptions ties each option to a field; several options also set a *_given flag through
 * each(), so an empty argument can be told apart from a missing one. A parse-complete callback
 * records the name of every given option for the --undo check. CheckOptions runs on the parsed
 * fields and returns the first problem it finds, in a fixed order. SettingsFromOptions and
 * ChoicesFromOptions then map the checked strings and flags onto the program's own types.
 */
#include "cli/cli_options.h"

#include <utility>

#include "cli/output.h"
#include "fileops/export/workbook.h"
#include "fileops/protected_folders.h"
#include "platform/text.h"
#include "search/type_presets.h"

namespace quelvane {
namespace {

// Returns an empty text when no preset's command-line name matches, and SettingsFromOptions then
// uses --ext alone.
std::string PresetExtensions(const std::string& name) {
  for (const auto& preset : kTypePresets) {
    if (name == preset.cli_name) return preset.extensions;
  }
  return {};
}

// Only ASCII digits count: "12" passes, while "", "-3", "1.5" and " 7" fail. Length is not
// limited, so a number too large for an integer still passes this check.
bool IsWholeNumber(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Each non-empty target and each set flag adds one, since the bools promote to int. For example,
// --copy-to X with --delete-dupes gives 2, which CheckActions refuses.
int ActionCount(const CliOptions& o) {
  return !o.copy_to.empty() + !o.move_to.empty() + o.delete_checked + o.delete_dupes +
         o.link_dupes + o.dedupe_dupes;
}

// The option of the action that asks before it acts, or nothing when the action does not ask.
const char* AskingAction(const CliOptions& o) {
  // Copy and move are missing from this list because they do not ask. CheckOptions calls this only
  // after CheckActions has allowed at most one action, so the order of the tests does not matter
  // there.
  if (o.delete_checked) return "--delete-checked";
  if (o.delete_dupes) return "--delete-dupes";
  if (o.link_dupes) return "--link-dupes";
  if (o.dedupe_dupes) return "--dedupe-dupes";
  return nullptr;
}

// For example, "--delete-dupes" gives "--delete-dupes asks for confirmation: give --yes when
// standard input is not a terminal".
std::string NeedsYes(const std::string& action) {
  return action + " asks for confirmation: give --yes when standard input is not a terminal";
}

// --undo searches no folder and acts on no list, so it takes nothing but the answer to its
// question and the quiet flag; anything else given with it would be silently ignored.
std::string CheckUndo(const CliOptions& o, bool stdin_is_terminal) {
  // The names compared here are the ones RecordGivenOptions stored after parsing, so an option
  // added later is refused without touching this list.
  for (const std::string& name : o.given) {
    if (name != "--undo" && name != "--yes" && name != "--quiet") {
      return "--undo goes alone (only -y and -q go with it), not with " + name;
    }
  }
  // Without a terminal the question could not be answered, so --yes must answer it in advance.
  if (!o.yes && !stdin_is_terminal) return NeedsYes("--undo");
  return {};
}

// The actions on duplicates and how they remove: which need --dupes, and what --trash and
// --only-dupes go with.
std::string CheckActions(const CliOptions& o) {
  // This is tested first, so each message after it speaks of a single action.
  if (ActionCount(o) > 1) {
    return "give at most one of --copy-to, --move-to, --delete-checked, --delete-dupes, "
           "--link-dupes, --dedupe-dupes";
  }
  // Each of these three actions works on duplicate groups, which exist only after a --dupes
  // search.
  const std::pair<bool, const char*> need_dupes[] = {{o.delete_dupes, "--delete-dupes"},
                                                     {o.link_dupes, "--link-dupes"},
                                                     {o.dedupe_dupes, "--dedupe-dupes"}};
  for (const auto& [given, name] : need_dupes) {
    if (given && !o.dupes) return std::string(name) + " needs --dupes";
  }
  // --trash only switches the removal mode of the two delete actions. With --link-dupes or
  // --dedupe-dupes it is refused here.
  if (o.trash && !o.delete_checked && !o.delete_dupes) {
    return "--trash goes with --delete-checked or --delete-dupes";
  }
  if (!o.keep.empty() && !o.dupes) return "--keep needs --dupes";
  if (o.only_dupes && !o.dupes) return "--only-dupes needs --dupes";
  // With --dupes, --only-dupes given next to --delete-dupes, --link-dupes or --dedupe-dupes, or
  // given with no action at all, is refused by this test.
  if (o.only_dupes && o.copy_to.empty() && o.move_to.empty() && !o.delete_checked) {
    return "--only-dupes goes with --copy-to, --move-to or --delete-checked";
  }
  // A dry run prints the plan of an action, so without one there would be nothing to print.
  if (o.dry_run && ActionCount(o) == 0) return "--dry-run goes with an action";
  return {};
}

// These names feed the IsMember check of --keep, so CLI11 refuses an unknown rule while parsing.
std::vector<std::string> KeepRuleNames() {
  std::vector<std::string> names;
  for (KeepRule rule : AllKeepRules())
    names.emplace_back(KeepRuleName(rule));
  return names;
}

// A protected folder that is not there would protect nothing while the command went on as if
// it did, so the tool refuses to start; this names the first such folder.
std::string CheckKeepInFolders(const CliOptions& o) {
  // An empty name gets its own message before the existence test, which would otherwise report it
  // as a missing folder.
  for (const std::string& folder : o.keep_in) {
    if (folder.empty()) return "--keep-in needs a folder name";
  }
  if (o.keep_in.empty()) return {};
  // Only the first missing folder is named, escaped as it would be in the TSV output.
  const ProtectedFolders protect(o.keep_in);
  if (protect.MissingFolders().empty()) return {};
  return "--keep-in " + TsvEscape(protect.MissingFolders().front()) +
         ": no such folder, it would protect nothing";
}

// What --help says after the options: the forms of the dry-run lines, what the keep options
// add to the output, and what --undo puts back.
const char* const kHelpFooter =
    "--dry-run prints one tab-separated line per file on standard error:\n"
    "  copy SRC DEST          move SRC DEST [STAYS]      delete PATH [STAYS]\n"
    "  trash PATH [STAYS]     link PATH STAYS            dedupe PATH STAYS\n"
    "  keep PATH protected    a file under a --keep-in folder, passed over\n"
    "  fail SRC REASON        a file the copy or move would fail on\n"
    "STAYS is the copy of the file's duplicate group that stays; the file is compared with it\n"
    "byte for byte before it goes or is made one with it.\n"
    "With --dupes the space the keep rule's removals would free is said on standard error\n"
    "(\"可释放空间：...\", not with -q); -f json gives it in bytes as \"freed_bytes\".\n"
    "--only-dupes narrows only what the action takes: the list still holds every row.\n"
    "--undo puts back the files of the last removal to the trash, by this tool or the window\n"
    "(the record is $XDG_STATE_HOME/quelvane/last-trash); exit 1 when some could not come back.";

// Records the name of every option the command line gave, once parsing is done.
void RecordGivenOptions(CLI::App& app, CliOptions& o) {
  // The callback holds app and o by reference, so both must outlive the parse. It clears the list
  // first, so a second parse does not keep names from the first.
  app.parse_complete_callback([&app, &o] {
    o.given.clear();
    for (const CLI::Option* option : app.get_options()) {
      if (option->count() > 0) o.given.push_back(option->get_name());
    }
  });
}

// The actions on the listed files, and --undo.
void DefineActionOptions(CLI::App& app, CliOptions& o) {
  // each() runs for every value given, empty ones included. So copy_to_given is set by --copy-to
  // "", and CheckOptions refuses that instead of reading it as no copy.
  app.add_option("--copy-to", o.copy_to, "copy the listed files into DIR (never overwrites)")
      ->each([&o](const std::string&) { o.copy_to_given = true; });
  app.add_option("--move-to", o.move_to, "move the listed files into DIR (never overwrites)")
      ->each([&o](const std::string&) { o.move_to_given = true; });
  app.add_flag("--delete-checked", o.delete_checked, "delete the listed files (asks first)");
  app.add_flag("--delete-dupes", o.delete_dupes,
               "delete every duplicate of each group but the one --keep keeps and those under a "
               "--keep-in folder (needs --dupes; asks first)");
  app.add_flag("--trash", o.trash,
               "with --delete-checked or --delete-dupes: move the files to the trash instead of "
               "deleting them for good (--undo puts them back)");
  app.add_flag("--link-dupes", o.link_dupes,
               "like --delete-dupes, but each of those duplicates becomes a hard link to the "
               "copy that stays, keeping its name (same file system only; needs --dupes; asks "
               "first)");
  app.add_flag("--dedupe-dupes", o.dedupe_dupes,
               "like --delete-dupes, but each of those duplicates keeps its name and comes to "
               "share the data blocks of the copy that stays (FIDEDUPERANGE: btrfs, xfs; needs "
               "--dupes; asks first)");
  app.add_flag("--undo", o.undo,
               "put back every file of the last removal to the trash (asks first); give no DIR "
               "and no other option but -y and -q");
}

}  // namespace

void DefineOptions(CLI::App& app, CliOptions& o) {
  // The positional DIR is optional to CLI11; CheckOptions requires it through dir_given, except
  // with --undo.
  app.add_option("DIR", o.dir, "the folder to search (every use but --undo)")
      ->each([&o](const std::string&) { o.dir_given = true; });
  app.add_option("-e,--ext", o.ext, "extensions, comma-separated, as in the settings window");
  // This list of names is kept apart from kTypePresets. A name accepted here but not found there
  // yields no extensions from PresetExtensions.
  app.add_option("-p,--preset", o.preset,
                 "mp3 | video | picture | word | excel | archive | exe | text (with --ext too, "
                 "the list is preset + \",\" + ext)")
      ->check(
          CLI::IsMember({"mp3", "video", "picture", "word", "excel", "archive", "exe", "text"}));
  app.add_option("--skip-size", o.skip_size,
                 "lt | eq | gt: skip files smaller than, equal to, larger than the limit")
      ->check(CLI::IsMember({"lt", "eq", "gt"}));
  app.add_option("--size", o.size, "the size limit's number (a whole number)");
  app.add_option("--unit", o.unit, "the size limit's unit: B | KB | MB | GB")
      ->check(CLI::IsMember({"B", "KB", "MB", "GB"}));
  app.add_option("--name", o.name_mode, "include | skip: names with one of the keywords")
      ->check(CLI::IsMember({"include", "skip"}));
  app.add_option("--keywords", o.keywords, "name keywords, comma-separated, case-sensitive")
      ->each([&o](const std::string&) { o.keywords_given = true; });
  app.add_option("-f,--format", o.format, "tsv (default) | json")
      ->check(CLI::IsMember({"tsv", "json"}));
  app.add_option("-o,--output", o.output,
                 "write the list to FILE instead of standard output (- is standard output)");
  app.add_flag("-q,--quiet", o.quiet, "no progress on standard error");
  app.add_flag("-d,--dupes", o.dupes, "find duplicate files (equal bytes, MD5) among the rows");
  // 0 is allowed and leaves the thread count to the pool's default when the hashing starts.
  app.add_option("-j,--threads", o.threads, "hashing threads (0 = one per core)")
      ->check(CLI::Range(0, 256));
  DefineActionOptions(app, o);
  app.add_option("--keep", o.keep,
                 "with --dupes: which copy of each duplicate group stays (default first: the "
                 "topmost row; newest and oldest by modification time, shortest-path and "
                 "longest-path by the path's length)")
      ->check(CLI::IsMember(KeepRuleNames()));
  // With extra arguments disallowed, each --keep-in takes exactly one folder, so several folders
  // need the option repeated.
  app.add_option("--keep-in", o.keep_in,
                 "a protected folder (repeatable): delete-checked, delete-dupes, link-dupes, "
                 "dedupe-dupes and move pass its files over (copy still copies them); it must "
                 "exist")
      ->allow_extra_args(false);
  app.add_flag("--only-dupes", o.only_dupes,
               "with --dupes and --copy-to, --move-to or --delete-checked: act only on the "
               "duplicates the keep rule would remove");
  app.add_flag("--dry-run", o.dry_run, "change nothing; print the plan on standard error");
  app.add_flag("-y,--yes", o.yes,
               "answer yes to the confirmation of a delete, link, dedupe or undo");
  app.add_option("--export", o.export_path, "write the list to a workbook FILE (.xls or .xlsx)")
      ->each([&o](const std::string&) { o.export_given = true; });
  app.add_flag("--no-cache", o.no_cache,
               "with --dupes: neither use nor keep the digests of files read (the cache)");
  app.add_option("--cache", o.cache,
                 "with --dupes: keep the digest cache in FILE instead of "
                 "$XDG_CACHE_HOME/quelvane/digests.sqlite3")
      ->each([&o](const std::string&) { o.cache_given = true; });
  app.footer(kHelpFooter);
  RecordGivenOptions(app, o);
  app.set_version_flag("--version", "quelvane-cli 1.0", "print the version and exit");
}

// The first failing test wins. --undo is checked alone, and the test that touches the file system,
// the protected folders, comes last.
std::string CheckOptions(const CliOptions& o, bool stdin_is_terminal) {
  if (o.undo) return CheckUndo(o, stdin_is_terminal);
  if (!o.dir_given) return "give DIR, the folder to search";
  if (o.ext.empty() && o.preset.empty()) return "give --ext or --preset";
  // The two tests together make --skip-size, --size and --unit come all together or not at all.
  if (!o.skip_size.empty() && (o.size.empty() || o.unit.empty())) {
    return "--skip-size needs both --size and --unit";
  }
  if (o.skip_size.empty() && (!o.size.empty() || !o.unit.empty())) {
    return "--size and --unit go with --skip-size";
  }
  // A non-empty --size can only be here together with --skip-size, because the test above already
  // refused it otherwise.
  if (!o.size.empty() && !IsWholeNumber(o.size)) return "--size takes a whole number";
  if (!o.name_mode.empty() && !o.keywords_given) return "--name needs --keywords";
  if (o.name_mode.empty() && o.keywords_given) return "--keywords goes with --name";
  if (o.copy_to_given && o.copy_to.empty()) return "--copy-to needs a folder name";
  if (o.move_to_given && o.move_to.empty()) return "--move-to needs a folder name";
  if (o.export_given && o.export_path.empty()) return "--export needs a file name";
  if (o.cache_given && o.cache.empty()) return "--cache needs a file name";
  // Refusing both is needed: otherwise --no-cache would silently win, since OpenDigestCache looks
  // at no_cache first.
  if (o.cache_given && o.no_cache) return "give at most one of --cache, --no-cache";
  if (std::string problem = CheckActions(o); !problem.empty()) return problem;
  const char* asking = AskingAction(o);
  // A dry run changes nothing, so it needs no answer even without a terminal.
  if (asking != nullptr && !o.dry_run && !o.yes && !stdin_is_terminal) return NeedsYes(asking);
  // The workbook name is tested here so that a bad name is refused before the search, not after
  // it.
  if (!o.export_path.empty() && !IsWorkbookName(o.export_path)) {
    return "--export takes a name ending in .xls or .xlsx";
  }
  return CheckKeepInFolders(o);
}

FilterSettings SettingsFromOptions(const CliOptions& o) {
  FilterSettings s;
  std::string preset = PresetExtensions(o.preset);
  // For example, preset files plus --ext txt gives the preset's list, then "," and txt. With no
  // preset the list is --ext alone, and with no --ext it is the preset's list.
  s.ExtensionList = preset.empty() ? o.ext : o.ext.empty() ? preset : preset + "," + o.ext;
  s.SizeFilterMode = o.skip_size.empty() ? kFilterOff : kFilterOn;
  // Any other text, including the empty one used when the size filter is off, gives kChoosePrompt.
  s.SizeComparison = o.skip_size == "lt"   ? kSkipSmaller
                     : o.skip_size == "eq" ? kSkipEqual
                     : o.skip_size == "gt" ? kSkipLarger
                                           : kChoosePrompt;
  s.SizeValue = TextToInteger(o.size);
  // With no unit given, the prompt value is stored, as it would be in an untouched settings
  // window.
  s.SizeUnit = o.unit.empty() ? kUnitPrompt : o.unit;
  s.NameFilterMode = o.name_mode == "include" ? kNameInclude
                     : o.name_mode == "skip"  ? kNameSkip
                                              : kFilterOff;
  s.NameKeywords = o.keywords;
  s.ShowDuplicates = o.dupes;
  return s;
}

KeptChoices ChoicesFromOptions(const CliOptions& o) {
  KeptChoices choices;
  // An empty --keep falls back to First. Unknown names were already refused by IsMember while
  // parsing.
  choices.rule = KeepRuleFromName(o.keep).value_or(KeepRule::First);
  choices.protected_folders = o.keep_in;
  // Trash is tested first. CheckActions allows --trash only with a delete action and allows a
  // single action, so at most one of these flags is set here.
  choices.mode = o.trash          ? RemovalMode::Trash
                 : o.link_dupes   ? RemovalMode::HardLink
                 : o.dedupe_dupes ? RemovalMode::SharedBlocks
                                  : RemovalMode::Permanent;
  return choices;
}

}  // namespace quelvane
