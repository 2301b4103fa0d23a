/*
 * Keeps the record of the last removal to the trash and undoes it. TrashRecordText and
 * ParseTrashRecord turn entries into tab-separated, escaped lines and back, and a single bad line
 * makes the whole text unreadable. SaveTrashRecord and LoadTrashRecord wrap these with the
 * record's path, and saving an empty list removes the file. UndoLastTrash loads the record, asks,
 * restores the entries one by one, and then saves only those that failed or were not tried but
 * still wait in the trash, so a later undo can retry them.
 */
#include "fileops/trash_undo.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>

#include "fileops/outcome_texts.h"
#include "platform/file_replace.h"
#include "platform/text.h"
#include "platform/user_folders.h"

namespace quelvane {
namespace {

// Must be the first line exactly; any other first line makes the whole record unreadable.
const std::string kRecordHeader = "quelvane-last-trash 1";

// Escaping the backslash as well keeps a literal backslash-t in a path apart from an escaped tab:
// a path a\tb (backslash, t) is written a\\tb, while a real tab becomes \t. Fields therefore never
// hold the tab separator or the newline that ends a line.
std::string Escaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Reverses Escaped. A trailing lone backslash, or a backslash before any character but \, t or n,
// makes the field invalid: a\\tb gives back a\tb, and a\x gives nothing.
std::optional<std::string> Unescaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case '\\':
        out += '\\';
        break;
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

// Writes ten numbers in the order ParseFacts reads them. The nanoseconds and the birth flag are
// widened so that the initializer list holds one type.
std::string FactsText(const FileFacts& f) {
  std::string out =
      std::to_string(f.bytes) + ' ' + std::to_string(f.device) + ' ' + std::to_string(f.inode);
  for (int64_t n : {f.modified.seconds, int64_t{f.modified.nanoseconds}, f.changed.seconds,
                    int64_t{f.changed.nanoseconds}, int64_t{f.has_birth_time ? 1 : 0},
                    f.born.seconds, int64_t{f.born.nanoseconds}}) {
    out += ' ' + std::to_string(n);
  }
  return out;
}

// The next blank-separated decimal number of text, which `at` moves past.
template <typename Number>
bool NextNumber(std::string_view text, size_t& at, Number& out) {
  // Every number but the first needs exactly one blank before it. For "12 3", the first call reads
  // 12 with at moving to 2, and the next skips the blank at 2 and reads 3. A double blank, a
  // leading sign or a trailing blank fails, because from_chars accepts none of them.
  if (at > 0) {
    if (at >= text.size() || text[at] != ' ') return false;
    ++at;
  }
  const auto [next, error] = std::from_chars(text.data() + at, text.data() + text.size(), out);
  if (error != std::errc()) return false;
  at = static_cast<size_t>(next - text.data());
  return true;
}

bool IsNanoseconds(int64_t n) {
  return n >= 0 && n < 1000000000;
}

std::optional<FileFacts> ParseFacts(std::string_view text) {
  FileFacts f;
  int64_t t[7] = {};  // modified s, ns; changed s, ns; birth flag; born s, ns
  size_t at = 0;
  bool ok = NextNumber(text, at, f.bytes) && NextNumber(text, at, f.device) &&
            NextNumber(text, at, f.inode);
  for (int64_t& n : t)
    ok = ok && NextNumber(text, at, n);
  // The whole text must be consumed. Nanoseconds must lie in [0, 1e9), so their cast to uint32_t
  // below keeps the value, and the birth flag must be exactly 0 or 1.
  if (!ok || at != text.size() || !IsNanoseconds(t[1]) || !IsNanoseconds(t[3]) ||
      !IsNanoseconds(t[6]) || (t[4] != 0 && t[4] != 1)) {
    return std::nullopt;
  }
  f.modified = {t[0], static_cast<uint32_t>(t[1])};
  f.changed = {t[2], static_cast<uint32_t>(t[3])};
  f.has_birth_time = t[4] == 1;
  f.born = {t[5], static_cast<uint32_t>(t[6])};
  return f;
}

std::optional<TrashedEntry> ParseLine(std::string_view line) {
  std::string_view fields[4];
  // The first three tabs split off the path, the trash folder and the name; the rest goes to the
  // facts as it is, so any further tab makes ParseFacts fail.
  for (int i = 0; i < 3; ++i) {
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    fields[i] = line.substr(0, tab);
    line.remove_prefix(tab + 1);
  }
  fields[3] = line;
  std::optional<std::string> path = Unescaped(fields[0]);
  std::optional<std::string> trash = Unescaped(fields[1]);
  std::optional<std::string> name = Unescaped(fields[2]);
  std::optional<FileFacts> facts = ParseFacts(fields[3]);
  // The name must be a single entry name of files/, so it may hold no '/'.
  if (!path || !trash || !name || !facts || path->empty() || trash->empty() || name->empty() ||
      name->find('/') != std::string::npos) {
    return std::nullopt;
  }
  return TrashedEntry{std::move(*path), std::move(*trash), std::move(*name), *facts};
}

// Every missing folder above the record, made with mode 0700; 0 or the errno.
int MakeRecordFolders(const std::string& record) {
  // A record with no slash, or one directly under /, needs no folders. For a record
  // /h/s/q/last-trash, mkdir is tried on /h, /h/s and /h/s/q in that order, and EEXIST is passed
  // over. Mode 0700 applies only to the folders made here.
  const size_t slash = record.rfind('/');
  if (slash == std::string::npos || slash == 0) return 0;
  const std::string folder = record.substr(0, slash);
  for (size_t end = 1; end <= folder.size(); ++end) {
    if (end < folder.size() && folder[end] != '/') continue;
    if (::mkdir(folder.substr(0, end).c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

// The final message: what came back, what did not, and a stop.
std::string UndoText(const UndoReport& report) {
  return WithStopNote(report.stopped, "完成撤销，共恢复文件：" + ToDecimal(report.restored) +
                                          "个。" + FailedNote(report.failed, "恢复"));
}

}  // namespace

std::string TrashRecordPath() {
  return UserFile("XDG_STATE_HOME", ".local/state", "last-trash");
}

std::string TrashRecordText(const std::vector<TrashedEntry>& entries) {
  std::string text = kRecordHeader + "\n";
  for (const TrashedEntry& e : entries) {
    text += Escaped(e.original_path) + '\t' + Escaped(e.trash_dir) + '\t' + Escaped(e.name) + '\t' +
            FactsText(e.facts) + '\n';
  }
  return text;
}

std::optional<std::vector<TrashedEntry>> ParseTrashRecord(const std::string& text) {
  std::vector<TrashedEntry> entries;
  size_t start = 0;
  bool header = true;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    // Every line ends in a newline: a record cut short is not a record.
    if (end == std::string::npos) return std::nullopt;
    const std::string_view line = std::string_view(text).substr(start, end - start);
    start = end + 1;
    if (header) {
      if (line != kRecordHeader) return std::nullopt;
      header = false;
      continue;
    }
    std::optional<TrashedEntry> entry = ParseLine(line);
    if (!entry) return std::nullopt;
    entries.push_back(std::move(*entry));
  }
  // Text with no header line at all is not a record; a header followed by no lines gives an empty
  // list.
  if (header) return std::nullopt;
  return entries;
}

Failure SaveTrashRecord(const std::vector<TrashedEntry>& entries) {
  // Saving nothing removes the file, so PendingUndo then reports zero.
  if (entries.empty()) return ClearTrashRecord();
  const std::string path = TrashRecordPath();
  // With no home folder there is nowhere to save, and the failure carries no path.
  if (path.empty()) return Failure::System(ENOENT);
  if (int e = MakeRecordFolders(path)) return Failure::System(e, path);
  return ReplaceFileContents(path, TrashRecordText(entries));
}

std::vector<TrashedEntry> LoadTrashRecord() {
  const std::string path = TrashRecordPath();
  std::string text;
  // A missing, unreadable or malformed record all read as nothing to undo.
  if (path.empty() || !ReadWholeFile(path, text)) return {};
  std::optional<std::vector<TrashedEntry>> entries = ParseTrashRecord(text);
  return entries ? std::move(*entries) : std::vector<TrashedEntry>{};
}

Failure ClearTrashRecord() {
  const std::string path = TrashRecordPath();
  if (path.empty()) return Failure::Ok();
  // Only a regular file, or a link the record was saved through, is ours to remove.
  struct stat st {};
  // When lstat fails, for example because no record exists, the decision is left to RemoveFile.
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    return Failure::Of(FailureReason::NotRegular, path);
  }
  return RemoveFile(path);
}

int PendingUndo() {
  // Reads and parses the whole record on each call, just to count its entries.
  return static_cast<int>(LoadTrashRecord().size());
}

UndoReport UndoLastTrash(View& view, std::stop_token stop) {
  UndoReport report;
  const std::vector<TrashedEntry> entries = LoadTrashRecord();
  if (entries.empty()) {
    view.ShowMessage(kMsgInfo, "没有可以撤销的移到回收站操作。");
    return report;
  }
  const std::string question =
      "确定要恢复上次移到回收站的" + ToDecimal(static_cast<int64_t>(entries.size())) + "项文件？";
  // Any answer but Ok returns with confirmed false and leaves the record untouched.
  if (view.ShowMessage(kMsgQuestion, question) != Answer::Ok) return report;
  report.confirmed = true;
  std::vector<TrashedEntry> left;
  for (const TrashedEntry& entry : entries) {
    // After a stop, each remaining entry is kept without being tried, so a later undo can carry on
    // with it.
    if (report.stopped || stop.stop_requested()) {
      report.stopped = true;
      left.push_back(entry);
      continue;
    }
    Failure f = RestoreTrashedFile(entry);
    if (f.ok()) {
      ++report.restored;
      continue;
    }
    // A failure keeps its entry only while StillInTrash holds.
    ++report.failed;
    report.failures.push_back(std::move(f));
    // One whose trash entry has gone, or holds another file now, can never come back.
    if (StillInTrash(entry)) left.push_back(entry);
  }
  // Best effort: an entry the record still names after it came back fails its next undo.
  (void)SaveTrashRecord(left);
  view.ShowMessage(kMsgInfo, UndoText(report));
  return report;
}

}  // namespace quelvane
