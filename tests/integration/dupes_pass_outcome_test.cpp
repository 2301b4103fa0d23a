// The outcome a pass leaves beside the digest cache: it comes back as written, only for the
// generation, day and folder it was made for, and never when it was damaged or does not make
// one order of the rows; the rows' fingerprint tells every change of a file apart and does not
// depend on how the find's deliveries were cut.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dupes/pass_outcome.h"
#include "results/found_files.h"
#include "results/result_list.h"

#include "../support/fixture.h"

namespace quelvane {
namespace {

using namespace quelvane::testing;
namespace fs = std::filesystem;

// The keys Sample writes with and Read asks for by default; each rejection case moves just one of
// them away from these.
constexpr uint64_t kGeneration = 0x1234'5678'9abc'def0;
constexpr int64_t kDay = 20800;
const std::string kFolder = "/home/someone/pictures";

// Every byte is `fill`, so Describe, which prints only a digest's first byte, still tells 0xAB and
// 0x07 apart.
RowDigestBytes DigestOf(uint8_t fill) {
  RowDigestBytes digest;
  digest.fill(fill);
  return digest;
}

// `has_digest` follows whether a digest was given, and the bytes are copied only then; `id` is
// left for the caller, which Sample sets after building all the updates.
ResultList::RowUpdate Update(uint32_t seq, DupState state, bool red,
                             std::optional<RowDigestBytes> digest) {
  ResultList::RowUpdate u;
  u.seq = seq;
  u.state = state;
  u.red = red;
  u.has_digest = digest.has_value();
  if (digest) u.digest = *digest;
  return u;
}

// Five rows: 3 and 1 a group (red, at the top), 4 with a digest of its own, 0 and 2 without.
PassOutcome Sample() {
  PassOutcome o;
  o.generation = kGeneration;
  o.day = kDay;
  o.prefix_bytes = 4096;
  o.folder = kFolder;
  o.rows = 5;
  o.fingerprint = {0x1111, 0x2222};
  o.candidates = 4;
  o.same_file_rows = 1;
  o.hashed_in_full = 3;
  o.prefix_unique = 1;
  o.cached_keys = 4;
  o.cached_digests = 2;
  // Rows 3 and 1 come first as the group, then 4 with its own digest, which makes `with_digest` 3,
  // the count of leading places whose row has a digest; run {0, 2} covers the group's two places.
  o.grouped.order = {3, 1, 4, 0, 2};
  o.grouped.runs = {{0, 2}};
  o.grouped.with_digest = 3;
  // Indexed by row id, and `seq` is the row's place in `order` plus one: row 0 sits at place 3, so
  // it has seq 4, and row 3 at place 0 has seq 1.
  o.grouped.updates = {
      Update(4, DupState::Of(DupKind::None), false, std::nullopt),
      Update(2, DupState::Group(1), true, DigestOf(0xAB)),
      Update(5, DupState::Of(DupKind::None), false, std::nullopt),
      Update(1, DupState::Group(1), true, DigestOf(0xAB)),
      Update(3, DupState::Of(DupKind::None), false, DigestOf(0x07)),
  };
  // Each update's id is its index, the row it stands for.
  for (size_t k = 0; k < o.grouped.updates.size(); ++k)
    o.grouped.updates[k].id = k;
  return o;
}

// Everything an outcome says, as text, to compare two.
std::string Describe(const PassOutcome& o) {
  // Joins every field with spaces. Digests add only their first byte, so two outcomes that differ
  // past a digest's first byte still describe alike.
  std::string out = std::to_string(o.generation) + " " + std::to_string(o.day) + " " +
                    std::to_string(o.prefix_bytes) + " " + o.folder + " " +
                    std::to_string(o.rows) + " " + std::to_string(o.fingerprint.low) + " " +
                    std::to_string(o.fingerprint.high);
  for (int64_t n : {o.candidates, o.same_file_rows, o.hashed_in_full, o.prefix_unique,
                    o.cached_keys, o.cached_digests})
    out += " " + std::to_string(n);
  out += " |";
  for (RowId id : o.grouped.order)
    out += " " + std::to_string(id);
  for (const auto& [first, count] : o.grouped.runs)
    out += " run " + std::to_string(first) + "+" + std::to_string(count);
  out += " head " + std::to_string(o.grouped.with_digest);
  for (const ResultList::RowUpdate& u : o.grouped.updates) {
    out += " [" + std::to_string(u.id) + " " + std::to_string(u.seq) + " " +
           std::to_string(static_cast<int>(u.state.kind)) + " " +
           std::to_string(u.state.group) + (u.red ? " red" : "");
    if (u.has_digest) out += " " + std::to_string(u.digest[0]);
    out += "]";
  }
  return out;
}

class PassOutcomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary folder must exist, and the outcome's path is derived from a cache path inside
    // it; the first test checks it is that path plus ".outcome".
    ASSERT_TRUE(m_dir.ok());
    m_path = PassOutcomePath(m_dir / "digests.sqlite3");
  }
  std::unique_ptr<PassOutcome> Read(uint64_t generation = kGeneration, int64_t day = kDay,
                                    const std::string& folder = kFolder) {
    // With the defaults, Read asks for exactly what Sample was written for.
    return ReadPassOutcome(m_path, generation, day, folder);
  }

  TempDir m_dir;
  std::string m_path;
};

TEST_F(PassOutcomeTest, ComesBackAsWrittenBesideTheCacheAndPrivate) {
  EXPECT_EQ(m_path, m_dir / "digests.sqlite3.outcome");
  const PassOutcome written = Sample();
  ASSERT_TRUE(WritePassOutcome(m_path, written));
  struct stat st {};
  ASSERT_EQ(::stat(m_path.c_str(), &st), 0);
  // Only the permission bits are compared, so the file-type bits of `st_mode` do not matter.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::unique_ptr<PassOutcome> read = Read();
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(Describe(*read), Describe(written));
  // Written again over the first, it is the second that is read.
  PassOutcome second = Sample();
  second.fingerprint.low = 0x3333;
  ASSERT_TRUE(WritePassOutcome(m_path, second));
  ASSERT_NE(Read(), nullptr);
  // Read is called again, so this compares a fresh read against the second write.
  EXPECT_EQ(Read()->fingerprint, second.fingerprint);
  // Nothing but the outcome is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(m_dir.path()), fs::directory_iterator()), 1);
}

// An outcome of another state of the cache, another day or folder, a damaged one, and one whose
// rows would not make an order of the list, are never taken.
TEST_F(PassOutcomeTest, OneThatIsNotOfThisCacheAndDayOrNotWholeIsPassedOver) {
  // The keys default to the matching ones, so a case differs only where it names a key.
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> make;  // leaves the file at path
    uint64_t generation = kGeneration;
    int64_t day = kDay;
    std::string folder = kFolder;
  };
  // An empty `change` writes Sample unaltered.
  auto written = [](std::function<void(PassOutcome&)> change) {
    return [change](const std::string& path) {
      PassOutcome o = Sample();
      if (change) change(o);
      ASSERT_TRUE(WritePassOutcome(path, o));
    };
  };
  // The bytes are changed on disk after a valid write, so the damage gets past the writer and only
  // the reader can catch it.
  auto damaged = [](std::function<void(std::string& bytes)> change) {
    return [change](const std::string& path) {
      ASSERT_TRUE(WritePassOutcome(path, Sample()));
      std::string bytes = ReadFile(path);
      change(bytes);
      std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    };
  };
  const Case cases[] = {
      {"the cache written to since", written({}), kGeneration + 1},
      {"the next day", written({}), kGeneration, kDay + 1},
      {"another folder of the same length", written({}), kGeneration, kDay,
       "/home/someone/picturez"},
      {"a folder inside it", written({}), kGeneration, kDay, kFolder + "/x"},
      {"a byte of the last digest changed",
       damaged([](std::string& b) { b.back() = static_cast<char>(b.back() ^ 1); })},
      {"a byte of the folder changed", damaged([](std::string& b) { b[121] ^= 1; })},
      {"cut short by one byte", damaged([](std::string& b) { b.pop_back(); })},
      {"a byte more", damaged([](std::string& b) { b.push_back('\0'); })},
      {"cut to its header", damaged([](std::string& b) { b.resize(120); })},
      {"empty", damaged([](std::string& b) { b.clear(); })},
      {"two rows in one place",
       written([](PassOutcome& o) { o.grouped.updates[2].seq = 4; })},
      {"a place past the rows", written([](PassOutcome& o) { o.grouped.updates[2].seq = 6; })},
      {"a row left unfinished",
       written([](PassOutcome& o) {
         // An unfinished row in a stored outcome must be refused.
         o.grouped.updates[0].state = DupState::Of(DupKind::Unfinished);
       })},
      {"a row in a group that is not there",
       written([](PassOutcome& o) { o.grouped.updates[4].state = DupState::Group(2); })},
      {"a run past the rows with a digest",
       written([](PassOutcome& o) { o.grouped.runs = {{2, 2}}; })},
      {"no candidates", written([](PassOutcome& o) { o.candidates = 0; })},
      {"a folder in its place",
       [](const std::string& path) { ASSERT_TRUE(fs::create_directory(path)); }},
      {"a link in its place",
       [](const std::string& path) {
         // The real outcome lies at ".real", so only the link stands at the path that is read.
         ASSERT_TRUE(WritePassOutcome(path + ".real", Sample()));
         fs::create_symlink(path + ".real", path);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // `remove_all` also clears the folder left by the "folder" case, and the ".real" target is
    // removed too, so each case starts with nothing at the path.
    fs::remove_all(m_path);
    fs::remove(m_path + ".real");
    c.make(m_path);
    EXPECT_EQ(Read(c.generation, c.day, c.folder), nullptr);
  }
  fs::remove_all(m_path);
  // With no file at the path at all, the read gives null rather than failing some other way.
  EXPECT_EQ(Read(), nullptr);  // none at all
}

// A path with the facts a find would record for it.
struct GivenFile {
  std::string path;
  FileFacts facts;
};

// File n gets n*1000 bytes, inode 500+n, and times built from n, while all share one device and
// birth time. Each case therefore changes exactly one field of one file.
std::vector<GivenFile> SampleFiles() {
  std::vector<GivenFile> files;
  const char* const paths[] = {"/r/a/one.jpg", "/r/a/two.jpg", "/r/a/b/three.jpg",
                               "/r/c/four.jpg", "/r/c/five.jpg", "/r/c/six.jpg"};
  uint64_t n = 1;
  for (const char* path : paths) {
    GivenFile f{path, {}};
    f.facts.bytes = 1000 * n;
    f.facts.device = 2049;
    f.facts.inode = 500 + n;
    f.facts.modified = {1700000000 + static_cast<int64_t>(n), static_cast<uint32_t>(n)};
    f.facts.changed = {1700000100 + static_cast<int64_t>(n), static_cast<uint32_t>(2 * n)};
    f.facts.born = {1690000000, 7};
    f.facts.has_birth_time = true;
    files.push_back(f);
    ++n;
  }
  return files;
}

// The fingerprint of a list that got the files in deliveries of `per_batch`.
RowsFingerprint FingerprintOf(const std::vector<GivenFile>& files, size_t per_batch) {
  ResultList list;
  // The last delivery is short when `per_batch` does not divide the count: 6 files at 4 a delivery
  // arrive as 4, then 2.
  for (size_t first = 0; first < files.size(); first += per_batch) {
    auto batch = std::make_shared<FoundBatch>();
    for (size_t i = first; i < std::min(files.size(), first + per_batch); ++i) {
      const std::string& path = files[i].path;
      // The second argument is the name's length after the last slash. For "/r/a/one.jpg" that is
      // 12 - 4 - 1 = 7, the length of "one.jpg".
      batch->Add(path, path.size() - path.rfind('/') - 1, files[i].facts);
    }
    // Each batch is sealed before the list takes it.
    batch->Seal();
    list.AppendFound(batch);
  }
  return FingerprintRows(list.FilesSnapshot().rows);
}

TEST(RowsFingerprintTest, SameFilesGiveOneFingerprintAndEveryChangeAnother) {
  const std::vector<GivenFile> files = SampleFiles();
  const RowsFingerprint whole = FingerprintOf(files, files.size());
  // Cutting the same rows into deliveries of 1, 2 or 4 must leave the fingerprint unchanged.
  for (size_t per_batch : {1, 2, 4})
    EXPECT_EQ(FingerprintOf(files, per_batch), whole) << per_batch << " a delivery";

  struct Case {
    const char* what;
    std::function<void(std::vector<GivenFile>&)> change;
  };
  const Case cases[] = {
      {"a byte count", [](auto& f) { f[3].facts.bytes += 1; }},
      {"an inode", [](auto& f) { f[0].facts.inode += 1; }},
      {"a device", [](auto& f) { f[5].facts.device += 1; }},
      {"a modification time's nanoseconds", [](auto& f) { f[1].facts.modified.nanoseconds += 1; }},
      {"a change time", [](auto& f) { f[2].facts.changed.seconds += 1; }},
      {"a birth time", [](auto& f) { f[4].facts.born.nanoseconds += 1; }},
      {"a birth time no longer known", [](auto& f) { f[4].facts.has_birth_time = false; }},
      {"a name", [](auto& f) { f[1].path = "/r/a/twO.jpg"; }},
      {"a folder", [](auto& f) { f[2].path = "/r/a/c/three.jpg"; }},
      {"the last file of a folder moved to the next",
       [](auto& f) { f[2].path = "/r/c/three.jpg"; }},
      {"two rows swapped", [](auto& f) { std::swap(f[3], f[4]); }},
      {"a row more", [](auto& f) { f.push_back(f.back()); f.back().path = "/r/c/seven.jpg"; }},
      {"a row less", [](auto& f) { f.pop_back(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<GivenFile> changed = files;
    c.change(changed);
    // Each change is checked both in one delivery and in deliveries of two, so its detection does
    // not depend on how the rows were delivered.
    EXPECT_NE(FingerprintOf(changed, changed.size()), whole);
    EXPECT_NE(FingerprintOf(changed, 2), whole);
  }
}

}  // namespace
}  // namespace quelvane
