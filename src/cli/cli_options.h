#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "fileops/kept_choices.h"
#include "search/filter_settings.h"

namespace quelvane {

struct CliOptions {
  std::string dir;
  bool dir_given = false;
  std::string ext;
  std::string preset;
  std::string skip_size;  // lt | eq | gt
  std::string size;
  std::string unit;
  std::string name_mode;  // include | skip
  std::string keywords;
  bool keywords_given = false;
  std::string format = "tsv";
  std::string output;
  bool quiet = false;
  bool dupes = false;
  int threads = 0;
  std::string copy_to;
  std::string move_to;
  bool delete_checked = false;
  bool delete_dupes = false;
  // With --delete-checked or --delete-dupes: send the files to the trash instead of removing
  // them for good.
  bool trash = false;
  // Actions on the duplicates that keep every name: a duplicate becomes a hard link to the
  // copy that stays, or shares that copy's data blocks.
  bool link_dupes = false;
  bool dedupe_dupes = false;
  // Puts back the files of the last removal to the trash; no folder is searched.
  bool undo = false;
  bool dry_run = false;
  bool yes = false;
  std::string export_path;
  // The digest cache of --dupes: --no-cache neither reads nor writes it, --cache FILE keeps it
  // elsewhere than DigestCache::DefaultPath().
  bool no_cache = false;
  std::string cache;
  // Whether the option was given at all: an empty name is refused, not taken as "not given".
  bool copy_to_given = false;
  bool move_to_given = false;
  bool export_given = false;
  bool cache_given = false;
  // Which copy of each duplicate group stays (a keep rule's command-line name; empty: first),
  // the folders whose files no command removes or moves, and whether the action takes only
  // the files the rule would remove.
  std::string keep;
  std::vector<std::string> keep_in;
  bool only_dupes = false;
  // The name of every option given on the command line ("--ext", "DIR", ...), so that --undo
  // can refuse whatever it does not take, options added later included.
  std::vector<std::string> given;
};

void DefineOptions(CLI::App& app, CliOptions& options);
// An empty text when the options make sense together, otherwise what is wrong (one line).
std::string CheckOptions(const CliOptions& options, bool stdin_is_terminal);
// The filter settings the settings window would hold for these options.
FilterSettings SettingsFromOptions(const CliOptions& options);
// The keep rule, protected folders and removal mode the commands take; never the ones the
// window saved.
KeptChoices ChoicesFromOptions(const CliOptions& options);

}  // namespace quelvane
