// Sorts 1,000,000 rows by name, size and modification time and reports the time of each sort and
// the memory the rows take. Usage: bench_sort [rows]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <memory>
#include <string>

#include "platform/text.h"
#include "results/result_list.h"

using namespace quelvane;

namespace {

// Converts the peak resident set size to whole MB; on Linux getrusage reports ru_maxrss in
// kilobytes, so the division by 1024 truncates (e.g. 1,049,599 KB gives 1024 MB).
long PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// Reads the second field of /proc/self/statm (resident pages) and assumes 4096-byte pages, so
// 25,600 resident pages give 100 MB; it returns 0 when the file cannot be opened or parsed.
long CurrentRssMb() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (f && std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  if (f) std::fclose(f);
  return resident * 4096 / (1024 * 1024);
}

}  // namespace

int main(int argc, char** argv) {
  // atoi yields 0 for text that is not a number, and then no rows are made and no batch is
  // appended.
  const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
  std::mt19937_64 rng(42);
  const char* words[] = {"holiday", "照片", "report", "视频", "IMG", "track", "文档", "scan"};
  // Taken before the list exists, so after - before is roughly what the rows alone hold, in whole
  // MB.
  long before = CurrentRssMb();
  ResultList list;
  {
    // Rows arrive in batches of found files, as a find delivers them; the list makes their
    // texts when asked.
    auto batch = std::make_shared<FoundBatch>();
    for (int i = 0; i < rows; ++i) {
      FileFacts facts;
      facts.bytes = rng() % (1ull << 32);
      facts.device = 2049;
      facts.inode = static_cast<uint64_t>(i);
      // Some time between 2000 and 2025.
      facts.modified = {946684800 + static_cast<int64_t>(rng() % 788918400), 0};
      facts.born = {946684800 + static_cast<int64_t>(rng() % 788918400), 0};
      facts.changed = facts.modified;
      facts.has_birth_time = true;
      std::string name =
          std::string(words[rng() % 8]) + "_" + std::to_string(rng() % 100000) + ".mp4";
      std::string path = "/home/user/media/folder" + std::to_string(i % 997) + "/sub/";
      path += name;
      // Pads short paths with 'x' just after "/home/" until each is at least 60 bytes long, so
      // that every row's path has a similar length.
      while (path.size() < 60)
        path.insert(path.begin() + 6, 'x');
      batch->Add(path, name.size(), facts);
      // Hands off a batch at 5000 rows or at the last row, so 1,000,000 rows make 200 batches; the
      // batch is sealed before the move, and a fresh one replaces the moved-from pointer.
      if (batch->size() == 5000 || i == rows - 1) {
        batch->Seal();
        list.AppendFound(std::move(batch));
        batch = std::make_shared<FoundBatch>();
      }
    }
  }
  long after = CurrentRssMb();
  std::printf("rows: %d, memory of the rows: %ld MB (RSS now %ld MB)\n", rows, after - before,
              after);
  struct {
    const char* what;
    int column;
    int kind;
  } sorts[] = {{"ColName (text, GB18030 order)", ColName, ByText},
               {"ColSize (byte count)", ColSize, ByNumber},
               {"ColModified (date and time)", ColModified, ByDateTime}};
  for (const auto& s : sorts) {
    // Each descending sort starts from the ascending order that the run before it left, so the two
    // times are not measured from the same starting order.
    for (bool ascending : {true, false}) {
      auto t0 = std::chrono::steady_clock::now();
      list.SortByColumn(s.column, s.kind, ascending);
      double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      std::printf("sort %-32s %-10s %8.1f ms\n", s.what, ascending ? "ascending" : "descending",
                  ms);
    }
  }
  // The peak covers building the list as well as all six sorts.
  std::printf("peak RSS: %ld MB\n", PeakRssMb());
  return 0;
}
