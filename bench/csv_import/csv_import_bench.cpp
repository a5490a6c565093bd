// Memory of an Import CSV: a file of real-looking rows (title, link, board) through the import,
// and the text the Titles box gets, with the peak resident size set against the file's size.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "testing/temp_home.h"
#include "titles/csv_import.h"
#include "titles/title_lines.h"

namespace {

using Clock = std::chrono::steady_clock;

double peak_rss_mb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

// Written a row at a time, so making the file adds nothing to the peak measured after it.
std::uintmax_t write_rows(const std::filesystem::path& file, std::uintmax_t bytes) {
  static const char* kBoards[] = {"Dinner Recipes", "Home Decor Ideas", "Travel Tips", "DIY Projects"};
  std::ofstream out(file, std::ios::binary);
  out << "Title,Link,Board\r\n";
  std::uintmax_t written = 0;
  for (unsigned long i = 0; written < bytes; ++i) {
    std::string row = "How to Make Easy Weeknight Pasta With Garlic, Lemon and Herbs No. " + std::to_string(i) +
                      ",https://www.example-blog.com/recipes/easy-weeknight-pasta-" + std::to_string(i) + "/," +
                      kBoards[i % 4] + "\r\n";
    if (i % 7 == 0) row = "\"" + row.substr(0, row.find(',')) + ", the \"\"quick\"\" way\"" + row.substr(row.find(','));
    out << row;
    written += row.size();
  }
  return written + 18;
}

}  // namespace

// Usage: csv_import_bench [MB]   (default 60)
int main(int argc, char** argv) {
  const std::uintmax_t mb = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 60;
  vestaloom::testing::TempHome home;
  const auto file = home.path() / "titles.csv";
  const double file_mb = static_cast<double>(write_rows(file, mb << 20)) / (1024.0 * 1024.0);
  const double before = peak_rss_mb();
  const auto t0 = Clock::now();
  auto outcome = vestaloom::csv_import::import_file(file);
  const double import_peak = peak_rss_mb();
  const std::string text = vestaloom::title_lines::text_to_append("", outcome.lines);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  const double peak = peak_rss_mb();
  std::printf("file: %.1f MB, %zu titles imported (%s)\n", file_mb, outcome.lines.size(),
              outcome.message.substr(0, 60).c_str());
  std::printf("import and the Titles box text: %.0f ms; peak RSS %.1f MB before, %.1f MB after the import, "
              "%.1f MB with the text\n", ms, before, import_peak, peak);
  const double ratio = (peak - before) / file_mb;
  std::printf("memory for the import: %.2f times the file's size (target <= 4)\n", ratio);
  return outcome.status == vestaloom::csv_import::ImportOutcome::Status::Imported && ratio <= 4 ? 0 : 1;
}
