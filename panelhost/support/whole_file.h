// Files read whole and written whole, the one way the program does either.
// A file is written to a temporary file beside it, PATH.MARK.panelhost-tmp
// (MARK naming the run, so no two runs write the same one), and renamed
// over its place with write-through: a reader never sees it half-written,
// a crash or a power cut at any moment leaves the old file or the new one,
// and a write that fails leaves the file that was there as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace panelhost {

// The whole file; nothing when it cannot be opened or read, or holds more
// than `limit` bytes (the system's last error then says why). It is opened
// with every sharing, as the system's loader opens a module, so a file that
// another program holds open, even for deletion, can still be read.
std::optional<std::string> read_file(const std::string& path, uint64_t limit = 256u << 20);
// The whole file, for a command: throws a CommandError, "PATH: cannot open
// the WHAT" or "PATH: cannot read the WHAT", when it cannot.
std::string read_whole(const std::string& path, const std::string& what = "file");

// This run's own mark, "1a2c-5f3e09" (its process and its start).
const std::string& run_mark();
// The temporary file a run writes PATH through: PATH.MARK.panelhost-tmp,
// this run's unless another's mark is given.
std::string temp_beside(const std::string& path, const std::string& mark = run_mark());
// Whether NAME is a temporary file of some run: NAME.MARK.panelhost-tmp.
bool is_temp_name(const std::string& name);

// A test hook, read from the environment once: PANELHOST_END_AFTER_WRITES=N
// ends the process, as a power cut would, right after its Nth change to a
// file (a file written, renamed, removed, a folder made). Each change calls
// this.
void file_changed();

// Writes BYTES to PATH through temp_beside(PATH) and a rename. With
// `replace` false the rename fails when PATH exists by then.
// `before_rename` runs between the two, and may refuse by returning a
// reason, in which case the temporary file is removed and nothing
// replaced. A PATH another program has open at the moment of the rename
// (the simulator reading its panel, another run looking at it) is tried
// again for two seconds. Returns "" when done, else why not, in one style
// whatever went wrong: "PATH: cannot write the WHAT: the disk is full
// (error 112)", "PATH: cannot put the new WHAT in place: in use by another
// program (error 32)", or the refusal.
std::string write_whole(const std::string& path, const std::string& bytes, bool replace = true,
                        const std::function<std::string()>& before_rename = nullptr,
                        const std::string& what = "file");
// write_whole, replacing PATH, for the files a command writes (pictures,
// reports, golden files): throws a CommandError with the reason.
void write_file_atomically(const std::string& path, const std::string& bytes,
                           const std::string& what = "file");

// Whether a file can be written at PATH: a probe beside it, removed at once.
// PATH itself is not touched.
bool can_write_file(const std::string& path);

}  // namespace panelhost
