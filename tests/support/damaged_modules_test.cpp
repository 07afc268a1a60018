// The host reads any file it is handed: a few hundred damaged copies of the
// real module, each cut short or with bits and words changed where the
// reading depends on them, go through `info` and `render` in processes of
// their own. Each ends in success or in exit code 1 with one line on
// stderr; never a crash, a hang or a runaway allocation.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <thread>

#include "process/child_process.h"
#include "support/host_error.h"
#include "support/pe_file.h"
#include "test_support.h"

namespace {

// Fixed, so every run tries the same copies; FUZZ_SEED=N tries others.
uint32_t seed() {
  const char* text = getenv("FUZZ_SEED");
  return text ? uint32_t(strtoul(text, nullptr, 0)) : 0xF022u;
}
constexpr int COPIES_PER_REGION = 60;
constexpr uint32_t RUN_LIMIT_MS = 30000;  // the backstop; the watchdog's is 1 s

struct Region {
  const char* name;
  size_t begin, end;  // byte offsets in the file
};

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

// Where the reading depends on the bytes: the headers, the section table,
// the resource tree and the bitmaps' own headers and palettes.
std::vector<Region> regions(const std::vector<uint8_t>& file, const panelhost::PeFile& pe) {
  size_t pe_at = u32(file, 0x3C);
  size_t table = pe_at + 24 + (file[pe_at + 20] | file[pe_at + 21] << 8);
  std::vector<Region> out = {{"headers", 0, table},
                             {"section table", table, table + 40 * pe.sections.size()}};
  for (const panelhost::PeSection& s : pe.sections) {
    if (s.name == ".rsrc")
      out.push_back({"resource tree", s.raw_offset, s.raw_offset + std::min(s.raw_size, 0x400u)});
  }
  size_t first_bitmap = file.size(), last_bitmap = 0;
  for (const panelhost::PeResource& r : pe.resources) {
    if (r.type != 2 || r.data.size() < 40 + 1024) continue;
    auto at = std::search(file.begin(), file.end(), r.data.begin(), r.data.begin() + 64);
    if (at == file.end()) continue;
    size_t offset = size_t(at - file.begin());
    first_bitmap = std::min(first_bitmap, offset);
    last_bitmap = std::max(last_bitmap, offset + 40 + 1024);
  }
  if (first_bitmap < last_bitmap) out.push_back({"bitmap headers", first_bitmap, last_bitmap});
  return out;
}

struct Copy {
  std::string path;
  std::string damage;  // what was done to it, for the failure message
};

// The copies' names are this process's own: the run for each build of the
// module writes its copies to the same folder, often at the same time.
std::string copy_prefix() { return "fuzz_" + std::to_string(GetCurrentProcessId()) + "_"; }

std::vector<Copy> make_copies(const std::vector<uint8_t>& file, const panelhost::PeFile& pe) {
  std::mt19937 rng(seed());
  auto pick = [&](size_t below) { return size_t(rng() % below); };
  std::vector<Copy> copies;
  auto write = [&](const std::vector<uint8_t>& bytes, const std::string& damage) {
    std::string path = test::fixture_path(copy_prefix() + std::to_string(copies.size()) + ".gau");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    copies.push_back({path, damage});
  };
  char what[160];
  for (int n = 0; n < COPIES_PER_REGION; ++n) {
    size_t keep = n < COPIES_PER_REGION / 2 ? pick(0x400) : pick(file.size());
    snprintf(what, sizeof what, "cut to %zu bytes", keep);
    write({file.begin(), file.begin() + long(keep)}, what);
  }
  for (const Region& r : regions(file, pe)) {
    for (int n = 0; n < COPIES_PER_REGION; ++n) {
      std::vector<uint8_t> bytes = file;
      size_t span = r.end - r.begin;
      if (n % 2 == 0) {
        int flips = 1 + int(pick(4));
        std::string at;
        for (int f = 0; f < flips; ++f) {
          size_t offset = r.begin + pick(span);
          int bit = int(pick(8));
          bytes[offset] ^= uint8_t(1u << bit);
          at += (at.empty() ? "" : ", ") + std::to_string(offset) + "." + std::to_string(bit);
        }
        snprintf(what, sizeof what, "%s: bits flipped at %s", r.name, at.c_str());
      } else {
        static const uint32_t words[] = {0, 0xFFFFFFFFu, 0x7FFFFFFFu};
        uint32_t w = words[pick(3)];
        size_t offset = (r.begin + pick(span - 3)) & ~size_t(1);
        memcpy(&bytes[offset], &w, 4);
        snprintf(what, sizeof what, "%s: word at %zu set to 0x%x", r.name, offset, unsigned(w));
      }
      write(bytes, what);
    }
  }
  return copies;
}

// "" when the run ended as the host promises, else what went wrong.
std::string judge(const panelhost::ChildResult& r) {
  if (r.timed_out) return "did not finish";
  if (r.exit_code == 0) return "";
  if (r.exit_code != 1) return "ended with " + panelhost::describe_exit(r.exit_code);
  size_t lines = size_t(std::count(r.errors.begin(), r.errors.end(), '\n'));
  if (lines != 1 || r.errors.back() != '\n') return "stderr is not one line: " + r.errors;
  if (r.errors.rfind("panelhost: ", 0) != 0 || r.errors.find("std::") != std::string::npos)
    return "stderr is not the host's own message: " + r.errors;
  return "";
}

TEST(DamagedModules, EachIsReadOrRefusedInOneLine) {
  std::vector<uint8_t> file = read_file(test::module_path());
  ASSERT_GT(file.size(), 0x1000u);
  std::vector<Copy> copies = make_copies(file, panelhost::parse_pe(file, "module"));
  ASSERT_GE(copies.size(), 200u);

  // The reader itself, here: whatever it accepts is bounded by the file.
  for (const Copy& c : copies) {
    try {
      panelhost::PeFile pe = panelhost::read_pe_file(c.path);
      size_t resource_bytes = 0;
      for (const panelhost::PeResource& r : pe.resources) resource_bytes += r.data.size();
      EXPECT_LE(resource_bytes, pe.file_size) << c.damage;
      size_t functions = 0;
      for (const panelhost::PeImport& i : pe.imports) functions += i.functions.size();
      EXPECT_LE(functions, pe.file_size / 4) << c.damage;
    } catch (const panelhost::HostError&) {
    }
  }

  // The commands, side by side in processes of their own.
  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::vector<std::string> faults;
  std::string png = test::fixture_path(copy_prefix() + "png");
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < copies.size();) {
      const Copy& c = copies[i];
      for (const char* command : {"info", "render"}) {
        std::vector<std::string> args = {"--timeout", "1000", command, c.path};
        if (std::string(command) == "render")
          args.insert(args.end(), {"-o", png + std::to_string(i)});
        std::string fault = judge(panelhost::run_program(test::program_path(), args, RUN_LIMIT_MS));
        std::lock_guard<std::mutex> lock(mutex);
        if (!fault.empty()) faults.push_back(std::string(command) + " " + c.damage + ": " + fault);
      }
      DeleteFileA(c.path.c_str());
      DeleteFileA((png + std::to_string(i)).c_str());
    }
  };
  std::vector<std::thread> workers;
  for (int w = 0; w < 8; ++w) workers.emplace_back(work);
  for (std::thread& t : workers) t.join();
  for (size_t i = 0; i < faults.size() && i < 20; ++i) ADD_FAILURE() << faults[i];
  EXPECT_EQ(faults.size(), 0u);
}

}  // namespace
